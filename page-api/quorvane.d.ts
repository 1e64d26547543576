// Type declarations for the page API of the Quorvane desktop shell.
// The shell injects `window.quorvane` into the top-level document of each of its windows before
// any page script runs; it is absent in a plain browser and inside frames.

export {};

declare global {
  interface Window {
    readonly quorvane?: QuorvaneBridge;
  }
}

/** Arguments of a command: a plain JSON object. Channels may appear anywhere inside it. */
export type CommandArgs = { [key: string]: unknown };

export interface QuorvaneBridge {
  /**
   * Calls a command of the shell.
   * @param key a bare name for the program's commands ("print_html"), or
   *            "plugin:" + service + "|" + command for a service's ("plugin:app|version").
   * @returns resolves with the command's JSON result (null for the program's own commands on
   *          success); rejects with the error text, a string (see CONTRACT.md).
   */
  invoke<T = unknown>(key: string, args?: CommandArgs): Promise<T>;
  /** A channel through which the shell sends this page messages, delivered in order. */
  readonly Channel: { new <T = unknown>(): QuorvaneChannel<T> };
}

export interface QuorvaneChannel<T = unknown> {
  readonly id: number;
  onmessage: ((message: T) => void) | null;
}

/** The program's own commands. */
export interface ProgramCommands {
  open_external: { args: { url: string }; result: null };
  print_html: { args: { html: string; widthMm?: number | null; heightMm?: number | null }; result: null };
  print_url: { args: { url: string }; result: null };
  print_now: { args: Record<string, never>; result: null };
}

/** Service commands a site page may call (all others are refused). */
export interface ServiceCommands {
  "plugin:app|version": { args: {}; result: string };
  "plugin:app|name": { args: {}; result: string };
  "plugin:app|identifier": { args: {}; result: string };
  "plugin:app|shell_version": { args: {}; result: string };
  "plugin:app|supports_multiple_windows": { args: {}; result: boolean };
  "plugin:window|close": { args: { label?: string }; result: null };
  "plugin:window|minimize": { args: { label?: string }; result: null };
  "plugin:window|set_focus": { args: { label?: string }; result: null };
  "plugin:window|toggle_maximize": { args: { label?: string }; result: null };
  "plugin:window|internal_toggle_maximize": { args: { label?: string }; result: null };
  "plugin:window|title": { args: { label?: string }; result: string };
  "plugin:window|is_maximized": { args: { label?: string }; result: boolean };
  "plugin:window|is_minimized": { args: { label?: string }; result: boolean };
  "plugin:window|is_focused": { args: { label?: string }; result: boolean };
  "plugin:window|is_visible": { args: { label?: string }; result: boolean };
  "plugin:window|inner_size": { args: { label?: string }; result: { width: number; height: number } };
  "plugin:window|outer_size": { args: { label?: string }; result: { width: number; height: number } };
  "plugin:window|inner_position": { args: { label?: string }; result: { x: number; y: number } };
  "plugin:window|outer_position": { args: { label?: string }; result: { x: number; y: number } };
  "plugin:window|scale_factor": { args: { label?: string }; result: number };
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
  "plugin:opener|open_url": { args: { url: string; with?: string }; result: null };
  "plugin:updater|check": {
    args: { headers?: [string, string][] | Record<string, string>; timeout?: number; proxy?: string; target?: string };
    result: UpdateMetadata | null;
  };
  "plugin:updater|download": {
    args: { rid: number; onEvent: QuorvaneChannel<DownloadEvent>; headers?: [string, string][] | Record<string, string>; timeout?: number };
    /** A handle to the downloaded payload, verified against the built-in update key. */
    result: number;
  };
  "plugin:updater|install": {
    args: { updateRid: number; bytesRid: number; restartAfterInstall?: boolean };
    /** Never resolves on success: the application exits while the package tool installs. */
    result: null;
  };
  "plugin:updater|download_and_install": {
    args: {
      rid: number;
      onEvent: QuorvaneChannel<DownloadEvent>;
      headers?: [string, string][] | Record<string, string>;
      timeout?: number;
      restartAfterInstall?: boolean;
    };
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
}

export type DownloadEvent =
  | { event: "Started"; data: { contentLength: number | null } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };
