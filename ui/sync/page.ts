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
import { withSidecars } from '../parsers/sidecars';
import { createSyncController, type SyncController } from './controller';
import { preloadScanInputs } from './snapshot';
import { pollWatchService, startLiveFollow, type LiveFollow } from '../live/follow';
import { createLivePlanner } from '../live/planner';

export interface PagePipeline {
  controller: SyncController;
  exports: ExportActions;
  live: LiveFollow;
  dispose(): void;
}

export function createPagePipeline(): PagePipeline {
  let pool: ParserPool | null = null;
  const poolNow = () => (pool ??= createParserPool());
  const parse = withSidecars(
    (path) => invoke<string>('read_log_file', { path }),
    (task) => poolNow().parse(task),
  );
  const inPage = createInPageScanner(invoke, parse);
  const inWorkers = createWorkerScanner(poolNow);
  const controller = createSyncController({
    invoke,
    parse,
    // Sources go to the workers whole; without workers the page does them.
    scanner: (settings) => (poolNow().size > 0 ? inWorkers : inPage)(settings),
  });
  // The first scan's lists are asked for now, before the page is drawn; the
  // scan itself starts once it is.
  preloadScanInputs(invoke);
  const exports = createExportActions(controller, invoke);
  const planner = createLivePlanner(invoke, controller.live);
  const live = startLiveFollow({
    poll: pollWatchService,
    onScopes: (scopes) => void planner.apply(scopes),
    // What changed while following was off is found by an ordinary scan.
    onResumed: () => void controller.runScan(false),
  });
  return {
    controller,
    exports,
    live,
    dispose() {
      live.stop();
      controller.dispose();
      pool?.dispose();
      pool = null;
    },
  };
}
