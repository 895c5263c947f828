import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { createPagePipeline } from './sync/page';
import { useUpdateSlots } from './updates/useUpdates';
import { App } from './views/App';

// One pipeline for the page's life (controller, parser pool, exports).
const pipeline = createPagePipeline();
window.addEventListener('pagehide', () => pipeline.dispose());

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App controller={pipeline.controller} exports={pipeline.exports} updates={useUpdateSlots} live={pipeline.live} />
    </StrictMode>,
  );
}
