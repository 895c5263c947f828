// g / G: the open conversation's first or last message. The list measures
// its rows as they come on screen, so its height can change under a jump to
// the end: the jump is made again until the height holds still.
const MAX_FRAMES = 30;

export function scrollConversationTo(scroller: HTMLElement | null, edge: 'top' | 'bottom'): void {
  if (!scroller) return;
  if (edge === 'top') {
    scroller.scrollTop = 0;
    return;
  }
  let lastHeight = -1;
  let frames = 0;
  const step = () => {
    const height = scroller.scrollHeight;
    scroller.scrollTop = height;
    frames += 1;
    if (height !== lastHeight && frames < MAX_FRAMES) {
      lastHeight = height;
      requestAnimationFrame(step);
    }
  };
  step();
}
