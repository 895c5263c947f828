// The page's one pipeline: the controller over the real bridge, parsing and
// scanning in the worker pool (created on first use), and the export actions. The page
// creates it once and disposes it when torn down:
//
//   const pipeline = createPagePipeline();
//   <App controller={pipeline.controller} exports={pipeline.exports} />
//   window.addEventListener('pagehide', () => pipeline.dispose());
import { invoke } from '../bridge';
import { createExportActions, type ExportActions } from '../export/actions';
import { createParserPool, type ParserPool } from '../parsers/pool';
import { createInPageScanner } from '../scan/inPage';
import { createWorkerScanner } from '../scan/workers';
import { createSyncController, type SyncController } from './controller';

export interface PagePipeline {
  controller: SyncController;
  exports: ExportActions;
  dispose(): void;
}

export function createPagePipeline(): PagePipeline {
  let pool: ParserPool | null = null;
  const poolNow = () => (pool ??= createParserPool());
  const parse = (task: Parameters<ParserPool['parse']>[0]) => poolNow().parse(task);
  const inPage = createInPageScanner(invoke, parse);
  const inWorkers = createWorkerScanner(poolNow);
  const controller = createSyncController({
    invoke,
    parse,
    // Sources go to the workers whole; without workers the page does them.
    scanner: (settings) => (poolNow().size > 0 ? inWorkers : inPage)(settings),
  });
  const exports = createExportActions(controller, invoke);
  return {
    controller,
    exports,
    dispose() {
      controller.dispose();
      pool?.dispose();
      pool = null;
    },
  };
}
