// The operations and shared state the frame offers every screen, as one React context. Screens
// read it with useFrame(); only the root provides it.
import { createContext, useContext } from 'react';
import type { AgentApiContext } from './agentContext';
import type { HelpContent } from './help';
import type { DownloadProgress, InstallStep, StepRecord } from './progress';
import type { ScreenId } from './screens';
import type { SearchSlotState } from './searchSlot';
import type { PresetScanWarnings } from './dock';
import type { VideoEditingSettings } from '../state/videoEditingSettings';
import type { AppConfig } from '../service/appConfig';
import type { SucaiLayer } from '../sucai/layer';

// The normalised application config (the defaults until the service answers).
export type AppConfigValue = AppConfig;

export interface FrameContextValue {
  activeNav: ScreenId;
  navigate(id: ScreenId): void;

  setError(text: string): void;
  setNotice(text: string): void;
  // The title goes on the toast's title line beside its counter.
  setToast(text: string, title?: string): void;
  openHelp(content: HelpContent, button: HTMLElement): void;
  openUrl(url: string): Promise<void>;

  // Install steps: progress routed from the download event, the installing flags of the screens
  // that run them, and each environment step's last error.
  progress: Partial<StepRecord<DownloadProgress>>;
  installing: StepRecord<boolean>;
  stepErrors: StepRecord<string>;
  progressText(step: InstallStep): string;
  progressPercent(step: InstallStep): number | null;
  setInstalling(step: InstallStep, installing: boolean): void;
  clearProgress(step: InstallStep): void;
  setStepError(step: InstallStep, text: string): void;

  agentContext: AgentApiContext | null;
  agentContextFile: string;
  agentApiPort: number;
  setAgentContextFile(path: string): void;

  appConfig: AppConfigValue;
  platform: { isWindows: boolean; isMacos: boolean };
  darkTheme: boolean;
  setDarkTheme(dark: boolean): void;

  // Settings the root holds for the page life (read from storage once at start).
  aiEditingEnabled: boolean;
  setAiEditingEnabled(enabled: boolean): void;
  draftOutputText: string;
  setDraftOutputText(text: string): void;
  presetDirText: string;
  setPresetDirText(text: string): void;
  videoEditingSettings: VideoEditingSettings;
  setVideoEditingSettings(settings: VideoEditingSettings): void;
  settingsDialog: string | null;
  setSettingsDialog(dialog: string | null): void;

  // The agent-context push waits until both indexes have loaded (or failed to).
  aiPresetIndex: Record<string, unknown> | null;
  setAiPresetIndex(index: Record<string, unknown> | null): void;
  setAiPresetsLoaded(loaded: boolean): void;
  setFavoritesLoaded(loaded: boolean): void;

  search: SearchSlotState;
  setSearchLoading(loading: boolean): void;
  setPresetScanWarnings(warnings: PresetScanWarnings): void;
  setHasUpdate(available: boolean): void;
  // The preset menu's closer, registered by the screen that owns the menu.
  setMenuCloser(close: (() => void) | null): void;
  closeMenu(): void;

  // The material state layer (snapshot, FFmpeg runtime, selections, policy and operations).
  sucai: SucaiLayer;
  // Clears every library's usage history; rejects with the backend's text.
  clearSucaiUsageHistory(): Promise<{ clearedCount: number }>;
  // The account screen's login-status check, which the material layer runs after a failed vector request.
  setLoginStatusCheck(check: (() => void) | null): void;
}

export const FrameContext = createContext<FrameContextValue | null>(null);

export function useFrame(): FrameContextValue {
  const frame = useContext(FrameContext);
  if (!frame) throw new Error('useFrame outside the application root');
  return frame;
}
