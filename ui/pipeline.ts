// The page's one pipeline: the controller over the real bridge, scanning in
// the core, parsing for the reader in the worker pool (created on first use),
// the export actions, the live archive and the operations the views call.
// The page creates it once and disposes it when torn down:
//
//   const pipeline = createPagePipeline();
//   <App controller={pipeline.controller} operations={pipeline.operations} ... />
//   window.addEventListener('pagehide', () => pipeline.dispose());
import { invoke } from './bridge';
import { createExportActions, type ExportActions } from './export/actions';
import { createParserPool, type ParserPool } from './parsers/pool';
import { exposeFailuresToAutomation } from './report';
import { withSidecars } from './parsers/sidecars';
import { withSubagents } from './parsers/subagentReads';
import { createSyncController, type SyncController } from './sync/controller';
import { preloadScanInputs } from './scan/snapshot';
import { pollWatchService, startLiveFollow, type LiveFollow } from './live/follow';
import { createLivePlanner } from './live/planner';
import { createPageOperations, type PageOperations } from './operations';

export interface PagePipeline {
  controller: SyncController;
  exports: ExportActions;
  live: LiveFollow;
  operations: PageOperations;
  dispose(): void;
}

export function createPagePipeline(): PagePipeline {
  let pool: ParserPool | null = null;
  const poolNow = () => (pool ??= createParserPool());
  const parse = withSidecars(
    (path) => invoke('read_log_file', { path }),
    withSubagents(
      (agent, path) => invoke('read_subagent_logs', { agent, path }),
      (task) => poolNow().parse(task),
    ),
  );
  // A scan's sources go to the core whole: it reads, parses and stores them.
  const controller = createSyncController({ invoke, parse });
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
    operations: createPageOperations(),
    dispose() {
      live.stop();
      controller.dispose();
      pool?.dispose();
      pool = null;
    },
  };
}
