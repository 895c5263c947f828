// A loopback web server that records every request it gets: hostile content
// points its loads at it, so any request seen is a load that got through.
import { createServer } from 'node:http';

export interface ProbeServer {
  url: string;
  close(): Promise<void>;
}

export async function startProbeServer(requests: string[]): Promise<ProbeServer> {
  const server = createServer((req, res) => {
    requests.push(req.url ?? '');
    res.writeHead(200, { 'Content-Type': 'image/png' });
    res.end();
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const address = server.address();
  const port = typeof address === 'object' && address ? address.port : 0;
  return { url: `http://127.0.0.1:${port}`, close: () => new Promise<void>((done) => server.close(() => done())) };
}
