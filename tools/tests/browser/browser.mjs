// A headless Chromium for the page tests, driven over the DevTools protocol:
// start it, open pages, read the DOM after their script ran, press keys,
// point at things, take screenshots, and collect every script error,
// console error and network request.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";

// The flags every start uses: no GPU, no network chatter of the browser's
// own, a fresh profile.  --no-sandbox only for root, where Chromium will not
// start without it.
function chromiumArgs(profile) {
  const args = [
    "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--disable-extensions", "--mute-audio", "--hide-scrollbars",
    `--user-data-dir=${profile}`, "--remote-debugging-port=0", "--window-size=1600,1000",
  ];
  if (typeof process.getuid === "function" && process.getuid() === 0) args.push("--no-sandbox");
  args.push("about:blank");
  return args;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Node.js ends with status 13 when a top-level await can never end, and
// under --no-warnings says nothing: a test that stops so must say it failed.
process.on("exit", (code) => {
  if (code === 13) fs.writeSync(1, "FAIL: the test was left waiting on something that never came (status 13)\n");
});

// Waits for the port Chromium writes into its profile once it listens.
async function devtoolsPort(profile, child) {
  const file = path.join(profile, "DevToolsActivePort");
  for (let i = 0; i < 300; ++i) {
    if (child.exitCode !== null) throw new Error(`chromium exited with status ${child.exitCode}`);
    try {
      const port = fs.readFileSync(file, "utf8").split("\n")[0];
      if (port) return Number(port);
    } catch { /* not written yet */ }
    await sleep(100);
  }
  throw new Error("chromium did not open its DevTools port within 30 s");
}

export class Browser {
  static async start(chromium, workDir) {
    const profile = fs.mkdtempSync(path.join(workDir, "profile-"));
    const child = spawn(chromium, chromiumArgs(profile), { stdio: ["ignore", "ignore", "pipe"] });
    // However the test ends, the browser it started ends with it.
    process.on("exit", () => { if (child.exitCode === null) child.kill("SIGKILL"); });
    let stderr = "";
    child.stderr.on("data", (d) => { stderr += d; });
    const port = await devtoolsPort(profile, child);
    const targets = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
    const page = targets.find((t) => t.type === "page");
    if (!page) throw new Error("chromium has no page target");
    const b = new Browser(child, page.webSocketDebuggerUrl, () => stderr);
    await b.connected;
    await b.send("Page.enable");
    await b.send("Runtime.enable");
    await b.send("Log.enable");
    await b.send("Network.enable");
    await b.send("Emulation.setFocusEmulationEnabled", { enabled: true });
    return b;
  }

  constructor(child, wsUrl, stderr) {
    this.child = child;
    this.stderr = stderr;
    this.nextId = 1;
    this.pending = new Map();
    this.waiters = [];
    this.errors = [];    // script errors and console errors, as text
    this.requests = [];  // URLs the page asked for
    this.ws = new WebSocket(wsUrl);
    this.connected = new Promise((resolve, reject) => {
      this.ws.onopen = resolve;
      this.ws.onerror = () => reject(new Error("cannot connect to chromium"));
    });
    this.ws.onmessage = (m) => this.receive(JSON.parse(m.data));
    // A closed connection fails every command still waiting on it, with what
    // Chromium printed: an await that can never end would otherwise leave
    // Node.js with nothing to do, and it would exit without a word.
    this.ws.onclose = () => {
      for (const p of this.pending.values()) p.reject(this.closed(p.method));
      this.pending.clear();
    };
  }

  receive(msg) {
    if (msg.id !== undefined) {
      const p = this.pending.get(msg.id);
      if (!p) return;  // answered after its command timed out
      this.pending.delete(msg.id);
      if (msg.error) p.reject(new Error(`${p.method}: ${msg.error.message}`));
      else p.resolve(msg.result);
      return;
    }
    const { method, params } = msg;
    if (method === "Runtime.exceptionThrown") {
      const d = params.exceptionDetails;
      this.errors.push(`exception: ${d.exception ? d.exception.description : d.text}`);
    } else if (method === "Runtime.consoleAPICalled" && (params.type === "error" || params.type === "assert")) {
      this.errors.push(`console.${params.type}: ${params.args.map((a) => a.value ?? a.description).join(" ")}`);
    } else if (method === "Log.entryAdded" && params.entry.level === "error") {
      this.errors.push(`log: ${params.entry.text} ${params.entry.url ?? ""}`);
    } else if (method === "Network.requestWillBeSent") {
      this.requests.push(params.request.url);
    }
    this.waiters = this.waiters.filter((w) => !(w.method === method && (w.resolve(params), true)));
  }

  // Sends one command; its answer, or an error when none comes within ms.
  send(method, params = {}, ms = 60000) {
    if (this.ws.readyState !== WebSocket.OPEN) return Promise.reject(this.closed(method));
    const id = this.nextId++;
    this.ws.send(JSON.stringify({ id, method, params }));
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`${method}: no answer from chromium within ${ms} ms`));
      }, ms);
      const settle = (f) => (v) => { clearTimeout(timer); f(v); };
      this.pending.set(id, { resolve: settle(resolve), reject: settle(reject), method });
    });
  }

  waitFor(method, ms = 30000) {
    return new Promise((resolve, reject) => {
      const w = { method, resolve };
      this.waiters.push(w);
      setTimeout(() => reject(new Error(`no ${method} within ${ms} ms`)), ms);
    });
  }

  closed(method) {
    return new Error(`${method}: chromium closed the DevTools connection; it printed: ${this.stderr().slice(-2000)}`);
  }

  // The value of a JavaScript expression in the page.
  async evaluate(expression) {
    const r = await this.send("Runtime.evaluate", { expression, returnByValue: true, awaitPromise: true });
    if (r.exceptionDetails) throw new Error(`evaluate ${expression}: ${r.exceptionDetails.text}`);
    return r.result.value;
  }

  // Loads url as a new document and waits for its load event.
  async open(url) {
    const loaded = this.waitFor("Page.loadEventFired");
    await this.send("Page.navigate", { url: "about:blank" });
    await this.send("Page.navigate", { url });
    await loaded;
    // The load event can belong to about:blank; wait for the page itself.
    for (let i = 0; i < 300; ++i) {
      const ready = await this.evaluate(
        `location.href.split("#")[0] === ${JSON.stringify(url.split("#")[0])} && document.readyState === "complete"`);
      if (ready) return;
      await sleep(50);
    }
    throw new Error(`${url} did not load`);
  }

  // Presses and releases one key, such as "ArrowRight".
  async press(key) {
    const codes = { ArrowLeft: 37, ArrowRight: 39, Home: 36, End: 35 };
    const base = { key, code: key, windowsVirtualKeyCode: codes[key], nativeVirtualKeyCode: codes[key] };
    await this.send("Input.dispatchKeyEvent", { type: "rawKeyDown", ...base });
    await this.send("Input.dispatchKeyEvent", { type: "keyUp", ...base });
  }

  // Lays the page out as in a window width CSS pixels wide (and 1000 high).
  async setWidth(width) {
    await this.send("Emulation.setDeviceMetricsOverride",
                    { width, height: 1000, deviceScaleFactor: 1, mobile: false });
  }

  async pointAt(x, y) {
    await this.send("Input.dispatchMouseEvent", { type: "mouseMoved", x, y });
  }

  // The page as a PNG, written to file.
  async screenshot(file) {
    const r = await this.send("Page.captureScreenshot", { format: "png" });
    const png = Buffer.from(r.data, "base64");
    fs.writeFileSync(file, png);
    return png;
  }

  async close() {
    try { await this.send("Browser.close"); } catch { /* already gone */ }
    for (let i = 0; i < 50 && this.child.exitCode === null; ++i) await sleep(100);
    if (this.child.exitCode === null) this.child.kill("SIGKILL");
  }
}

// The distinct RGB colours of an 8-bit RGB or RGBA PNG, decoded here (the
// scanline filters included) so that the check needs nothing installed.
export function pngColours(png) {
  let at = 8, width = 0, height = 0, channels = 0;
  const idat = [];
  while (at < png.length) {
    const len = png.readUInt32BE(at), type = png.toString("latin1", at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + len);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || (body[9] !== 2 && body[9] !== 6) || body[12] !== 0) {
        throw new Error("screenshot is not an 8-bit RGB(A) PNG without interlace");
      }
      channels = body[9] === 6 ? 4 : 3;
    } else if (type === "IDAT") {
      idat.push(body);
    }
    at += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const prev = Buffer.alloc(stride), line = Buffer.alloc(stride);
  const colours = new Set();
  for (let y = 0; y < height; ++y) {
    const f = raw[y * (stride + 1)], src = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; ++i) {
      const a = i >= channels ? line[i - channels] : 0, b = prev[i], c = i >= channels ? prev[i - channels] : 0;
      let pred = 0;
      if (f === 1) pred = a;
      else if (f === 2) pred = b;
      else if (f === 3) pred = (a + b) >> 1;
      else if (f === 4) {
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      line[i] = (src[i] + pred) & 0xff;
    }
    for (let x = 0; x < width; ++x) {
      const o = x * channels;
      colours.add((line[o] << 16) | (line[o + 1] << 8) | line[o + 2]);
    }
    line.copy(prev);
  }
  return { width, height, colours };
}
