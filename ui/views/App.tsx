// A minimal main view until the session browser lands: it shows that the
// page is up and that the core answers.
import { useEffect, useState } from 'react';
import { invoke } from '../bridge';

export function App() {
  const [sources, setSources] = useState<number | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    invoke<unknown[]>('list_log_files')
      .then((files) => setSources(files.length))
      .catch((e: unknown) => setError(String(e)));
  }, []);

  return (
    <main className="app-placeholder" data-ready={sources !== null || error !== null ? 'true' : 'false'}>
      <h1>Threadkeep</h1>
      <p>Local-first archive for AI coding-agent conversations. No cloud, no telemetry.</p>
      {sources !== null && <p data-testid="source-count">{sources} log sources found.</p>}
      {error !== null && <p role="alert">{error}</p>}
    </main>
  );
}
