// What the views ask of the core and the desktop shell, as operations: the
// views call these and never the bridge, so that what a view may reach is
// this list, and a test of a view hands in fakes of it.
import { callService, invoke, type Invoke } from './bridge';
import type { InsightsQuery, InsightsReport } from './insights/records';
import type { ResumeCopy, ResumeTarget } from './live/resume';
import { reportingFailureOf } from './report';
import type { ForgetResult, KeptCopiesStatus, MessageHit, QuerySyntax, RetentionSetting, SearchArgs, SessionLinks, SourcePlace } from './state/records';

export interface PageOperations {
  searchMessages(args: SearchArgs): Promise<MessageHit[]>;
  // The query as the core reads it, and how many hits it has (to 10,001).
  parseSearchQuery(query: string): Promise<QuerySyntax>;
  countSearchMatches(args: SearchArgs): Promise<number>;
  // Tells the core to stop a search whose answer is no longer wanted.
  cancelSearch(queryId: number): void;
  loadInsights(query: InsightsQuery): Promise<InsightsReport>;
  // The tray menu speaks the page's language.
  setTrayLocale(locale: string): void;
  // Hands a link to the desktop's opener (see views/links.ts).
  openUrl(url: string): Promise<unknown>;
  // Puts the command that resumes the session on the clipboard.
  copyResumeCommand(target: ResumeTarget): Promise<ResumeCopy>;
  listSourcePlaces(): Promise<SourcePlace[]>;
  readRetentionSettings(): Promise<RetentionSetting[]>;
  // Puts the short report of a failed source on the clipboard (the shell
  // builds it from these three: no content, no error text).
  copySourceReport(report: { agent: string; kind: string; path: string }): Promise<unknown>;
  // The archive's kept copies: forgetting sessions for good, the space the
  // copies use, and whether new ones are made.
  forgetSessions(ids: string[]): Promise<ForgetResult>;
  forgetRemovedSessions(): Promise<ForgetResult>;
  keptCopiesStatus(): Promise<KeptCopiesStatus>;
  setKeepCopies(enabled: boolean): Promise<KeptCopiesStatus>;
  // The cached sessions an agent's own session id names, and its sub-agents.
  loadSessionLinks?(agentSessionId: string): Promise<SessionLinks>;
}

// `service` is the shell's service call; both default to the real bridge.
export function createPageOperations(
  command: Invoke = invoke,
  service: typeof callService = callService,
): PageOperations {
  return {
    searchMessages: (args) => command('search_messages', { ...args }),
    parseSearchQuery: (query) => command('parse_search_query', { query }),
    countSearchMatches: (args) => command('count_search_matches', { ...args }),
    cancelSearch: (queryId) => void command('cancel_search', { queryId }).catch(reportingFailureOf('cancel_search')),
    loadInsights: (query) => command('load_insights', { ...query }),
    setTrayLocale: (locale) => void command('set_tray_locale', { locale }).catch(reportingFailureOf('set_tray_locale')),
    openUrl: (url) => service('open_url', { url }),
    copyResumeCommand: (target) => service<ResumeCopy>('copy_resume_command', { ...target }),
    listSourcePlaces: () => command('list_source_places', {}),
    readRetentionSettings: () => command('read_retention_settings', {}),
    copySourceReport: (report) => service('copy_source_report', { ...report }),
    forgetSessions: (ids) => command('forget_sessions', { ids }),
    forgetRemovedSessions: () => command('forget_removed_sessions', {}),
    keptCopiesStatus: () => command('kept_copies_status', {}),
    setKeepCopies: (enabled) => command('set_keep_copies', { enabled }),
    loadSessionLinks: (agentSessionId) => command('load_session_links', { agentSessionId }),
  };
}

// A page without a core (tests of the views): nothing is found or reached.
export const idleOperations: PageOperations = {
  searchMessages: () => Promise.resolve([]),
  parseSearchQuery: () => Promise.resolve({ terms: [], phrases: [], excluded: [], filters: [], errors: [] }),
  countSearchMatches: () => Promise.resolve(0),
  cancelSearch: () => undefined,
  loadInsights: () => Promise.reject('no core'),
  setTrayLocale: () => undefined,
  openUrl: () => Promise.resolve(null),
  copyResumeCommand: () => Promise.reject('no core'),
  listSourcePlaces: () => Promise.resolve([]),
  readRetentionSettings: () => Promise.resolve([]),
  copySourceReport: () => Promise.reject('no core'),
  forgetSessions: () => Promise.reject('no core'),
  forgetRemovedSessions: () => Promise.reject('no core'),
  keptCopiesStatus: () => Promise.reject('no core'),
  setKeepCopies: () => Promise.reject('no core'),
};
