import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { exposeParsersToAutomation } from './parsers/automation';
import { createPagePipeline } from './pipeline';
import { useUpdateSlots } from './updates/useUpdates';
import { App } from './views/App';

// The end-to-end tests reach the parsers from the page's scripts; this does
// nothing unless the window is driven by WebDriver.
exposeParsersToAutomation();

// One pipeline for the page's life (controller, parser pool, exports).
const pipeline = createPagePipeline();
window.addEventListener('pagehide', () => pipeline.dispose());

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App
        controller={pipeline.controller}
        operations={pipeline.operations}
        exports={pipeline.exports}
        updates={useUpdateSlots}
        live={pipeline.live}
      />
    </StrictMode>,
  );
}
