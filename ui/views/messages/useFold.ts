// The open state of a <details> the page draws the contents of only while it
// is open: a closed tool card or thinking block costs its summary line alone.
import { useCallback, useState, type SyntheticEvent } from 'react';

export function useFold(initiallyOpen = false) {
  const [open, setOpen] = useState(initiallyOpen);
  const onToggle = useCallback((event: SyntheticEvent<HTMLDetailsElement>) => setOpen(event.currentTarget.open), []);
  return { open, props: { open, onToggle } };
}
