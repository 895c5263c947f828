// The page's one pipeline: the controller over the real bridge, scanning in
// the core, parsing for the reader in the worker pool (created on first use),
// and the export actions. The page creates it once and disposes it when torn
// down:
//
//   const pipeline = createPagePipeline();
//   <App controller={pipeline.controller} exports={pipeline.exports} />
//   window.addEventListener('pagehide', () => pipeline.dispose());
import { invoke } from '../bridge';
import { createExportActions, type ExportActions } from '../export/actions';
import { createParserPool, type ParserPool } from '../parsers/pool';
import { exposeFailuresToAutomation } from '../report';
import { createCoreScanner } from '../scan/core';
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
  const controller = createSyncController({
    invoke,
    parse,
    // Sources go to the core whole: it reads, parses and stores them.
    scanner: createCoreScanner(invoke),
  });
  exposeFailuresToAutomation(() => controller.getState().scanFailures);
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
