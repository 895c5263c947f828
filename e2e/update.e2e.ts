// Updates end to end: the real program (a copy of the test build in a
// temporary folder, so an update can replace it) against a loopback release
// server started here, with a minisign key pair generated here. The test
// build takes the endpoints and the public key from its environment.
import { execFile } from 'node:child_process';
import { createHash, generateKeyPairSync, sign, type KeyObject } from 'node:crypto';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Program } from './harness';

// --- minisign, written from the format's description -------------------------
class MinisignKey {
  private readonly keyId = Buffer.from('e2e-key!');
  private readonly privateKey: KeyObject;
  readonly publicKey: Buffer;
  constructor() {
    const pair = generateKeyPairSync('ed25519');
    this.privateKey = pair.privateKey;
    this.publicKey = Buffer.from(pair.publicKey.export({ format: 'jwk' }).x!, 'base64url');
  }
  // The configured form: base64 of the public-key file.
  config(): string {
    const line = Buffer.concat([Buffer.from('Ed'), this.keyId, this.publicKey]).toString('base64');
    return Buffer.from(`untrusted comment: minisign public key\n${line}\n`).toString('base64');
  }
  // The manifest's form: base64 of the signature file (prehashed), with the
  // release's version and file name in the trusted comment.
  signature(data: Buffer, version = '0.3.0', fileName = 'pkg'): string {
    const hash = createHash('blake2b512').update(data).digest();
    const sig = sign(null, hash, this.privateKey);
    const comment = `timestamp:1700000000\tfile:${fileName}\tversion:${version}`;
    const global = sign(null, Buffer.concat([sig, Buffer.from(comment)]), this.privateKey);
    const file =
      'untrusted comment: signature from minisign secret key\n' +
      `${Buffer.concat([Buffer.from('ED'), this.keyId, sig]).toString('base64')}\n` +
      `trusted comment: ${comment}\n${global.toString('base64')}\n`;
    return Buffer.from(file).toString('base64');
  }
}

// --- the release server ------------------------------------------------------
interface Release {
  version: string;
  signature?: string;
}
class ReleaseServer {
  release: Release | null = null;
  package: Buffer = Buffer.alloc(0);
  hits: string[] = [];
  private server: Server | null = null;
  port = 0;
  async start(): Promise<void> {
    this.server = createServer((req, res) => {
      this.hits.push(req.url ?? '');
      if (req.url === '/pkg') {
        res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': this.package.length });
        res.end(this.package);
        return;
      }
      if (req.url?.endsWith('/latest.json') && this.release) {
        const manifest = {
          version: this.release.version,
          notes: 'Standard notes',
          pub_date: '2026-11-02T10:00:00Z',
          notes_i18n: { en: 'English notes', zh: '中文说明' },
          platforms: { 'linux-x86_64': { url: `${this.url}/pkg`, signature: this.release.signature ?? 'none' } },
        };
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(manifest));
        return;
      }
      res.writeHead(404);
      res.end();
    });
    await new Promise<void>((done) => this.server!.listen(0, '127.0.0.1', done));
    this.port = (this.server.address() as AddressInfo).port;
  }
  get url(): string {
    return `http://127.0.0.1:${this.port}`;
  }
  async stop(): Promise<void> {
    this.server?.closeAllConnections();
    await new Promise<void>((done) => this.server?.close(() => done()));
  }
}

// --- the program under test --------------------------------------------------
const key = new MinisignKey();
const server = new ReleaseServer();
const folder = mkdtempSync(join(tmpdir(), 'tk-update-'));
const binary = join(folder, 'threadkeep-testbuild');
let startProgram: (options?: { env?: Record<string, string> }) => Promise<Program>;
let waitForApplicationNameReleased: () => Promise<void>;
let original: Buffer;
let program: Program | null = null;

beforeAll(async () => {
  copyFileSync(resolve(process.env.THREADKEEP_BINARY ?? 'build/threadkeep-testbuild'), binary);
  chmodSync(binary, 0o755);
  original = readFileSync(binary);
  process.env.THREADKEEP_BINARY = binary;
  ({ startProgram, waitForApplicationNameReleased } = await import('./harness'));
  await server.start();
});
afterAll(async () => {
  await server.stop();
  rmSync(folder, { recursive: true, force: true });
});
afterEach(async () => {
  await program?.stop();
  program = null;
});

async function start(endpoints = [`${server.url}/a/latest.json`, `${server.url}/b/latest.json`]): Promise<Program> {
  program = await startProgram({
    env: { THREADKEEP_TEST_UPDATE_ENDPOINTS: endpoints.join(' '), THREADKEEP_TEST_UPDATE_PUBKEY: key.config() },
  });
  return program;
}

async function textOf(p: Program, css: string, timeoutMs = 15_000): Promise<string> {
  const deadline = Date.now() + timeoutMs;
  let last = '';
  while (Date.now() < deadline) {
    last = await p.driver.executeScript<string>(`const e = document.querySelector(arguments[0]); return e ? e.textContent : '';`, css);
    if (last) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  return last;
}

async function waitForText(p: Program, css: string, expected: string): Promise<void> {
  const deadline = Date.now() + 20_000;
  let last = '';
  while (Date.now() < deadline) {
    last = await p.driver.executeScript<string>(`const e = document.querySelector(arguments[0]); return e ? e.textContent : '';`, css);
    if (last.includes(expected)) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`"${css}" shows "${last}", not "${expected}"`);
}

const clickButton = (p: Program, label: string) =>
  p.driver.executeScript(
    `const b = [...document.querySelectorAll('button')].find((b) => b.textContent === arguments[0]); if (!b) throw new Error('no button ' + arguments[0]); b.click();`,
    label,
  );

const alive = (pid: number) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

const dialogCount = (p: Program) => p.driver.executeScript<number>(`return document.querySelectorAll('[role="dialog"]').length;`);

describe('checking', () => {
  it('a silent check that finds a newer version shows only the card', async () => {
    server.release = { version: '0.3.0' };
    const p = await start();
    await waitForText(p, '.update-card', 'New version v0.3.0');
    expect(await textOf(p, '.update-card-versions')).toBe('v0.2.5 → v0.3.0');
    expect(await dialogCount(p)).toBe(0);
  });

  it('a check by hand that finds nothing says so and shows no card', async () => {
    server.release = { version: '0.2.5' };
    const p = await start();
    await clickButton(p, 'Check for updates');
    await waitForText(p, '.update-body', 'You are running the latest version.');
    expect(await p.driver.executeScript(`return document.querySelectorAll('.update-card').length;`)).toBe(0);
  });

  it('asks the second endpoint when the first is down', async () => {
    server.release = { version: '0.3.0' };
    server.hits = [];
    const p = await start(['http://127.0.0.1:1/latest.json', `${server.url}/b/latest.json`]);
    await waitForText(p, '.update-card', 'New version v0.3.0');
    expect(server.hits).toContain('/b/latest.json');
    const answer = await p.service<{ version: string; rawJson: { notes_i18n: unknown } }>('updater_check');
    expect(answer.ok && answer.value?.version).toBe('0.3.0');
  });
});

describe('installing', () => {
  async function openOffer(p: Program): Promise<void> {
    await waitForText(p, '.update-card', 'New version v0.3.0');
    await clickButton(p, 'Update');
    await waitForText(p, '.update-body', 'Version 0.3.0 is available.');
    await waitForText(p, '.update-notes', 'English notes');
  }

  it('offers a release published between the check and the install instead', async () => {
    server.release = { version: '0.3.0' };
    const p = await start();
    await openOffer(p);
    server.release = { version: '0.4.0' };
    await clickButton(p, 'Download and install');
    await waitForText(p, '.update-body', 'Version 0.4.0 is available.');
    await waitForText(p, '.update-card', 'New version v0.4.0');
  });

  it('a withdrawn release leaves the latest version and removes the card', async () => {
    server.release = { version: '0.3.0' };
    const p = await start();
    await openOffer(p);
    server.release = { version: '0.2.5' };
    await clickButton(p, 'Download and install');
    await waitForText(p, '.update-body', 'You are running the latest version.');
    expect(await p.driver.executeScript(`return document.querySelectorAll('.update-card').length;`)).toBe(0);
  });

  it('refuses a package whose signature does not verify and replaces nothing', async () => {
    server.package = Buffer.from('#!/bin/sh\necho tampered\n');
    server.release = { version: '0.3.0', signature: key.signature(Buffer.from('#!/bin/sh\necho genuine\n')) };
    const p = await start();
    await openOffer(p);
    await clickButton(p, 'Download and install');
    await waitForText(p, '.update-error', 'Update failed: the package signature does not verify');
    expect(readFileSync(binary).equals(original)).toBe(true);
  });

  it('refuses an older signed build offered under a newer version', async () => {
    server.package = Buffer.from('#!/bin/sh\necho old release\n');
    server.release = { version: '0.3.0', signature: key.signature(server.package, '0.2.4') };
    const p = await start();
    await openOffer(p);
    await clickButton(p, 'Download and install');
    await waitForText(p, '.update-error', 'Update failed: the package is signed as version 0.2.4, not as the offered 0.3.0');
    expect(readFileSync(binary).equals(original)).toBe(true);
  });

  it('installs a verified package and restarts the program from it', async () => {
    const marker = join(folder, 'restarted');
    server.package = Buffer.from(`#!/bin/sh\necho "$0" > '${marker}'\n`);
    server.release = { version: '0.3.0', signature: key.signature(server.package) };
    const p = await start();
    await openOffer(p);
    await clickButton(p, 'Download and install');
    const deadline = Date.now() + 20_000;
    while (!existsSync(marker) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
    expect(readFileSync(marker, 'utf8').trim()).toBe(binary);
    expect(readFileSync(binary).equals(server.package)).toBe(true);
  });

  it('the restarted program is the single instance again', async () => {
    const nameOwner = async () => {
      try {
        const { stdout } = await promisify(execFile)('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
          '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.GetNameOwner', '--', 'org.threadkeep.Threadkeep']);
        return /'([^']+)'/.exec(stdout)?.[1] ?? '';
      } catch {
        return '';
      }
    };
    // The test before left its script in the program's place.
    writeFileSync(binary, original);
    chmodSync(binary, 0o755);
    server.package = original;
    server.release = { version: '0.3.0', signature: key.signature(original) };
    const p = await start();
    await openOffer(p);
    const before = await nameOwner();
    expect(before).not.toBe('');
    await clickButton(p, 'Download and install');
    const deadline = Date.now() + 30_000;
    let after = before;
    while ((after === before || after === '') && Date.now() < deadline) {
      await new Promise((r) => setTimeout(r, 200));
      after = await nameOwner();
    }
    expect(after).not.toBe(before);
    expect(after).not.toBe('');
    // The new process is no longer the driver's browser: end it here.
    const { stdout } = await promisify(execFile)('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
      '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID', '--', after]);
    const pid = Number(/uint32 (\d+)/.exec(stdout)?.[1]);
    if (pid > 0) process.kill(pid, 'SIGTERM');
    // Its home is removed next: let it finish writing there first.
    const gone = Date.now() + 15_000;
    while (pid > 0 && Date.now() < gone && alive(pid)) await new Promise((r) => setTimeout(r, 100));
    await waitForApplicationNameReleased();
  });
});

describe('a copy the package manager owns', () => {
  it('links the new version to its release page and never replaces the file', async () => {
    const dpkg = join(folder, 'dpkg-info');
    mkdirSync(dpkg, { recursive: true });
    writeFileSync(join(dpkg, 'threadkeep.list'), `/.\n${folder}\n${binary}\n`);
    const openerLog = join(folder, 'opened.log');
    server.package = Buffer.from('#!/bin/sh\necho packaged\n');
    server.release = { version: '0.3.0', signature: key.signature(server.package) };
    server.hits = [];
    // The earlier tests may have left another program in the binary's place.
    writeFileSync(binary, original);
    chmodSync(binary, 0o755);
    program = await startProgram({
      env: {
        THREADKEEP_TEST_UPDATE_ENDPOINTS: `${server.url}/a/latest.json`,
        THREADKEEP_TEST_UPDATE_PUBKEY: key.config(),
        THREADKEEP_TEST_DPKG_INFO: dpkg,
        THREADKEEP_TEST_OPENER_LOG: openerLog,
      },
    });
    const p = program;
    await waitForText(p, '.update-card', 'New version v0.3.0');
    expect(await textOf(p, '.update-card-managed')).toBe('This copy was installed by your package manager: update it there.');
    expect(await p.driver.executeScript(`return [...document.querySelectorAll('button')].some((b) => b.textContent === 'Update');`)).toBe(false);
    await p.driver.executeScript(`document.querySelector('.update-card a').click();`);
    const deadline = Date.now() + 15_000;
    while (!existsSync(openerLog) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
    expect(readFileSync(openerLog, 'utf8').trim()).toMatch(/^https:\/\/\S+v0\.3\.0$/);

    // Asked directly, the service refuses to install as well.
    const offer = await p.service<{ rid: number; packageManaged: boolean }>('updater_check');
    expect(offer.ok && offer.value?.packageManaged).toBe(true);
    const installed = await p.service('updater_install', { rid: offer.value!.rid });
    expect(installed).toMatchObject({ ok: false, error: expect.stringContaining('installed by the package manager') });
    expect(server.hits).not.toContain('/pkg');
    expect(readFileSync(binary).equals(original)).toBe(true);
  });
});
