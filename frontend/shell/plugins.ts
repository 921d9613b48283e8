// The shell's plugin services as the page uses them (shapes in bridge.ts).
import { invoke } from './bridge';

const MAIN = { label: 'main' };

export const minimizeWindow = () => invoke<null>('plugin:window|minimize', MAIN);
export const toggleMaximizeWindow = () => invoke<null>('plugin:window|toggle_maximize', MAIN);
export const closeWindow = () => invoke<null>('plugin:window|close', MAIN);
export const startDragging = () => invoke<null>('plugin:window|start_dragging', MAIN);

/** Opens a web address in the default browser. */
export const openUrl = (url: string) => invoke<null>('plugin:opener|open_url', { url });

/** Opens a file or folder with the system's default program (within the opener's path scope). */
export const openPath = (path: string) => invoke<null>('plugin:opener|open_path', { path });
/** Shows a file selected in its folder. */
export const revealItemInDir = (path: string) => invoke<null>('plugin:opener|reveal_item_in_dir', { path });

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
}

/** The file open dialog: the chosen path (a list with `multiple`), or null when cancelled. */
export const openDialog = (options: OpenDialogOptions) => invoke<unknown>('plugin:dialog|open', { options });

export const isPermissionGranted = () =>
  invoke<boolean>('plugin:notification|is_permission_granted');
export const requestPermission = () =>
  invoke<string>('plugin:notification|request_permission');
export const sendNotification = (title: string, body: string) =>
  invoke<null>('plugin:notification|notify', { title, body });

/** Start with the system (registered with the launch argument "--minimized"). */
export const isAutostartEnabled = () => invoke<boolean>('plugin:autostart|is_enabled');
export const enableAutostart = () => invoke<null>('plugin:autostart|enable');
export const disableAutostart = () => invoke<null>('plugin:autostart|disable');

export interface SaveDialogOptions {
  filters?: DialogFilter[];
  /** A bare file name is suggested in the dialog's current folder. */
  defaultPath?: string;
}

/** The file save dialog: the chosen path, or null when cancelled. */
export const saveDialog = (options: SaveDialogOptions) => invoke<unknown>('plugin:dialog|save', { options });

/** Ends the program and starts it again. */
export const restartProgram = () => invoke<null>('plugin:process|restart');
