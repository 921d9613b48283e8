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
