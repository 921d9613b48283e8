export declare const SETTINGS_FILE: string;
export declare const PAGE_SETTINGS: Record<string, string>;
export declare function evaluateSettingsFile(profile: string, file?: string): Record<string, string>;
export declare function pageSettings(env?: Record<string, string | undefined>, file?: string): Record<string, string>;
