// A site's client of the page API: it calls every command of page-api/CONTRACT.md the way a
// site's own code does (argument objects typed by the site's own interfaces, answers used as
// their declared types), and must compile with `tsc --strict`. The `@ts-expect-error` lines are
// calls the contract rules out: the compiler fails if any of them is accepted.
import type { CommandResult, DownloadEvent, QuorvaneBridge, UpdateMetadata } from "../../page-api/quorvane";

// A site's own argument types: interfaces have no string index signature.
interface ReceiptPrint {
  html: string;
  widthMm?: number;
  heightMm?: number;
}
interface PageLink {
  url: string;
}
interface AuditRecord {
  level: 1 | 2 | 3 | 4 | 5;
  message: string;
  file?: string;
  line?: number;
  keyValues?: Record<string, string>;
}
interface UpdateQuery {
  headers: [string, string][];
  timeout: number;
  target?: string;
}

function bridge(): QuorvaneBridge {
  const found = window.quorvane;
  if (found === undefined) throw new Error("not inside the desktop shell");
  return found;
}

export async function programCommands(): Promise<null[]> {
  const q = bridge();
  const receipt: ReceiptPrint = { html: "<p>Receipt</p>", widthMm: 80 };
  const link: PageLink = { url: "https://example.test/" };
  return Promise.all([
    q.invoke("open_external", link),
    q.invoke("open_external", { url: "mailto:desk@example.test" }),
    q.invoke("print_html", receipt),
    q.invoke("print_html", { html: "<p>A4 landscape</p>", widthMm: 297, heightMm: 210 }),
    q.invoke("print_html", { html: "<p>default paper</p>", widthMm: null }),
    q.invoke("print_url", link),
    q.invoke("print_now"),
    q.invoke("print_now", {}),
  ]);
}

export async function appCommands(): Promise<string> {
  const q = bridge();
  const version: string = await q.invoke("plugin:app|version");
  const name: string = await q.invoke("plugin:app|name", {});
  const identifier: string = await q.invoke("plugin:app|identifier");
  const shell: string = await q.invoke("plugin:app|shell_version");
  const many: boolean = await q.invoke("plugin:app|supports_multiple_windows");
  return `${name} ${version} (${identifier}, shell ${shell}, ${many ? "windows" : "one window"})`;
}

export async function windowCommands(label: string): Promise<string> {
  const q = bridge();
  const own = { label };
  const nulls: null[] = await Promise.all([
    q.invoke("plugin:window|close", own),
    q.invoke("plugin:window|minimize"),
    q.invoke("plugin:window|set_focus", own),
    q.invoke("plugin:window|toggle_maximize"),
    q.invoke("plugin:window|internal_toggle_maximize", own),
  ]);
  const title: string = await q.invoke("plugin:window|title");
  const flags: boolean[] = await Promise.all([
    q.invoke("plugin:window|is_maximized", own),
    q.invoke("plugin:window|is_minimized"),
    q.invoke("plugin:window|is_focused"),
    q.invoke("plugin:window|is_visible", own),
  ]);
  const inner = await q.invoke("plugin:window|inner_size");
  const outer = await q.invoke("plugin:window|outer_size", own);
  const at = await q.invoke("plugin:window|inner_position");
  const frame = await q.invoke("plugin:window|outer_position", own);
  const scale: number = await q.invoke("plugin:window|scale_factor");
  return [
    title, nulls.length, flags.join(","), inner.width * inner.height, outer.height, at.x + at.y, frame.x, scale,
  ].join(" ");
}

export async function logCommands(): Promise<null> {
  const q = bridge();
  const record: AuditRecord = { level: 4, message: "till closed", file: "till.ts", line: 12 };
  await q.invoke("plugin:log|log", record);
  return q.invoke("plugin:log|log", { message: "plain", location: "desk", keyValues: { member: "17" } });
}

export async function openerCommand(): Promise<string> {
  try {
    // Never succeeds: its answer is typed `never`, so nothing can be done with a success.
    await bridge().invoke("plugin:opener|open_url", { url: "https://example.test/", with: "browser" });
    return "unreachable";
  } catch (error) {
    return typeof error === "string" ? error : "unexpected";
  }
}

export async function updaterCommands(): Promise<string> {
  const q = bridge();
  const query: UpdateQuery = { headers: [["X-Desk", "front"]], timeout: 30000 };
  const found: UpdateMetadata | null = await q.invoke("plugin:updater|check", query);
  await q.invoke("plugin:updater|check");
  await q.invoke("plugin:updater|check", { headers: { "X-Desk": "front" }, proxy: "http://proxy.test:3128", target: "linux-x86_64" });
  if (found === null) return "up to date";
  // A release this desk's administrator holds back is not offered to the desk.
  if (found.held) return `${found.version} is held back on this desk`;
  const notes: string = `${found.currentVersion} -> ${found.version}: ${found.body ?? ""} ${found.date ?? ""}`;

  const progress = new q.Channel<DownloadEvent>();
  let received = 0;
  progress.onmessage = (message) => {
    if (message.event === "Progress") received += message.data.chunkLength;
    if (message.event === "Started") received = message.data.contentLength ?? 0;
  };
  const bytes: number = await q.invoke("plugin:updater|download", { rid: found.rid, onEvent: progress, timeout: 60000 });
  // Answers null once installed, before the shell exits.
  const installed: null = await q.invoke("plugin:updater|install", { updateRid: found.rid, bytesRid: bytes });
  const again: null = await q.invoke("plugin:updater|download_and_install", {
    rid: found.rid,
    onEvent: new q.Channel<DownloadEvent>(),
    headers: [["X-Desk", "front"]],
    restartAfterInstall: true,
  });
  return `${notes} ${received} ${installed === again}`;
}

// Calls the contract rules out: each must be a compile error.
export async function refusedCalls(): Promise<void> {
  const q = bridge();
  // @ts-expect-error a key the contract does not list
  await q.invoke("plugin:app|bundle_type");
  // @ts-expect-error the window-state service is the native side's only
  await q.invoke("plugin:window-state|filename");
  // @ts-expect-error print_html requires html
  await q.invoke("print_html");
  // @ts-expect-error widthMm is a number, not a string
  await q.invoke("print_html", { html: "<p/>", widthMm: "80" });
  // @ts-expect-error open_external takes url, not href
  await q.invoke("open_external", { href: "https://example.test/" });
  // @ts-expect-error log levels are the integers 1 to 5
  await q.invoke("plugin:log|log", { level: 6, message: "x" });
  // @ts-expect-error a window label is a string
  await q.invoke("plugin:window|close", { label: 1 });
  // @ts-expect-error print_now takes no arguments
  await q.invoke("print_now", { html: "<p/>" });
  // @ts-expect-error download needs the check's rid and a channel
  await q.invoke("plugin:updater|download", { rid: 1 });
  // @ts-expect-error the version is a string
  const version: number = await q.invoke("plugin:app|version");
  void version;
}

// The answers the contract states, exactly: a looser type (unknown, any, a union) fails here.
type Exactly<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;
const openUrl = () => bridge().invoke("plugin:opener|open_url", { url: "https://example.test/" });
const install = () => bridge().invoke("plugin:updater|install", { updateRid: 1, bytesRid: 2 });
export const exactAnswers: [
  Exactly<ReturnType<typeof openUrl>, Promise<never>>,
  Exactly<ReturnType<typeof install>, Promise<null>>,
  Exactly<CommandResult<"plugin:opener|open_url">, never>,
  Exactly<CommandResult<"plugin:updater|install">, null>,
  Exactly<CommandResult<"plugin:updater|download_and_install">, null>,
  Exactly<CommandResult<"plugin:updater|check">, UpdateMetadata | null>,
  Exactly<CommandResult<"print_html">, null>,
] = [true, true, true, true, true, true, true];
