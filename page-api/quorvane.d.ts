// Type declarations for the page API of the Quorvane desktop shell.
// The shell injects `window.quorvane` into the top-level document of each of its windows before
// any page script runs; it is absent in a plain browser and inside frames.
//
// Every command of CONTRACT.md is typed by its key: its arguments as the contract states them
// (any object type fits them, a site's own `interface` too) and its answer. A key the contract
// does not list is a compile error: the shell refuses it at run time.

export {};

declare global {
  interface Window {
    readonly quorvane?: QuorvaneBridge;
  }
}

export interface QuorvaneBridge {
  /**
   * Calls a command of the shell.
   * @param key a bare name for the program's commands ("print_html"), or
   *            "plugin:" + service + "|" + command for a service's ("plugin:app|version").
   * @param args the command's arguments; may be left out where all of them are optional.
   * @returns resolves with the command's answer; rejects with the error text, a string
   *          (see CONTRACT.md).
   */
  invoke<K extends CommandKey>(key: K, ...args: CommandArgsParameter<K>): Promise<CommandResult<K>>;
  /** A channel through which the shell sends this page messages, delivered in order. */
  readonly Channel: { new <T = unknown>(): QuorvaneChannel<T> };
}

export interface QuorvaneChannel<T = unknown> {
  readonly id: number;
  onmessage: ((message: T) => void) | null;
}

/** Every command a site page may call. */
export interface Commands extends ProgramCommands, ServiceCommands {}
export type CommandKey = keyof Commands;
export type CommandArgs<K extends CommandKey> = Commands[K]["args"];
export type CommandResult<K extends CommandKey> = Commands[K]["result"];
/** The arguments parameter of `invoke`: optional when the command requires none. */
export type CommandArgsParameter<K extends CommandKey> =
  {} extends CommandArgs<K> ? [args?: CommandArgs<K>] : [args: CommandArgs<K>];

/** A command that takes no arguments: nothing, or an empty object. */
export type NoArgs = Record<string, never>;
/** Arguments of the window commands: the calling window's own label, or none. */
export interface WindowArgs {
  label?: string;
}
/** Request headers: `[name, value]` pairs or an object of names; no line breaks in either. */
export type UpdateHeaders = [string, string][] | Record<string, string>;

/** The program's own commands. */
export interface ProgramCommands {
  open_external: { args: { url: string }; result: null };
  print_html: { args: { html: string; widthMm?: number | null; heightMm?: number | null }; result: null };
  print_url: { args: { url: string }; result: null };
  print_now: { args: NoArgs; result: null };
}

/** Service commands a site page may call (all others are refused). */
export interface ServiceCommands {
  /** "0.1.1" */
  "plugin:app|version": { args: NoArgs; result: string };
  /** "Quorvane" */
  "plugin:app|name": { args: NoArgs; result: string };
  /** The application id, e.g. "com.quorvane.desktop". */
  "plugin:app|identifier": { args: NoArgs; result: string };
  "plugin:app|shell_version": { args: NoArgs; result: string };
  "plugin:app|supports_multiple_windows": { args: NoArgs; result: true };
  "plugin:window|close": { args: WindowArgs; result: null };
  "plugin:window|minimize": { args: WindowArgs; result: null };
  "plugin:window|set_focus": { args: WindowArgs; result: null };
  "plugin:window|toggle_maximize": { args: WindowArgs; result: null };
  "plugin:window|internal_toggle_maximize": { args: WindowArgs; result: null };
  "plugin:window|title": { args: WindowArgs; result: string };
  "plugin:window|is_maximized": { args: WindowArgs; result: boolean };
  "plugin:window|is_minimized": { args: WindowArgs; result: boolean };
  "plugin:window|is_focused": { args: WindowArgs; result: boolean };
  "plugin:window|is_visible": { args: WindowArgs; result: boolean };
  /** Physical pixels. */
  "plugin:window|inner_size": { args: WindowArgs; result: { width: number; height: number } };
  /** Physical pixels. */
  "plugin:window|outer_size": { args: WindowArgs; result: { width: number; height: number } };
  /** Physical pixels. */
  "plugin:window|inner_position": { args: WindowArgs; result: { x: number; y: number } };
  /** Physical pixels. */
  "plugin:window|outer_position": { args: WindowArgs; result: { x: number; y: number } };
  "plugin:window|scale_factor": { args: WindowArgs; result: number };
  "plugin:log|log": {
    args: {
      /** 1 trace, 2 debug, 3 info (default), 4 warn, 5 error; records below info are dropped. */
      level?: 1 | 2 | 3 | 4 | 5;
      message: string;
      location?: string;
      file?: string;
      line?: number;
      keyValues?: Record<string, string>;
    };
    result: null;
  };
  /** Never succeeds: this application gives the opener no URL scope (use `open_external`). */
  "plugin:opener|open_url": { args: { url: string; with?: string }; result: never };
  "plugin:updater|check": {
    args: { headers?: UpdateHeaders; timeout?: number; proxy?: string; target?: string };
    /** null when nothing newer than the running version is offered. */
    result: UpdateMetadata | null;
  };
  "plugin:updater|download": {
    args: { rid: number; onEvent: QuorvaneChannel<DownloadEvent>; headers?: UpdateHeaders; timeout?: number };
    /** A handle to the downloaded payload, verified against the built-in update key. */
    result: number;
  };
  "plugin:updater|install": {
    args: { updateRid: number; bytesRid: number; restartAfterInstall?: boolean };
    /** null once the update is installed; the shell then exits. */
    result: null;
  };
  "plugin:updater|download_and_install": {
    args: {
      rid: number;
      onEvent: QuorvaneChannel<DownloadEvent>;
      headers?: UpdateHeaders;
      timeout?: number;
      restartAfterInstall?: boolean;
    };
    /** As install: null once the update is installed; the shell then exits. */
    result: null;
  };
}

export interface UpdateMetadata {
  /** The handle of this update for download and install. */
  rid: number;
  currentVersion: string;
  version: string;
  /** The release's pub_date (RFC 3339), or null. */
  date: string | null;
  /** The release notes, or null. */
  body: string | null;
  /** The release manifest as the endpoint sent it. */
  rawJson: unknown;
  /**
   * True when this machine's administrator holds the application back (apt-mark hold or an apt
   * pin on Linux, the HoldUpdates policy on Windows): installing it would be refused.
   */
  held: boolean;
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };
