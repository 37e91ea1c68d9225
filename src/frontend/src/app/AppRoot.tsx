// The application root: the current screen (`activeNav`, no router), the state most screens share
// for the page life, and the frame around the screens (rail, title bar, notice dock, help).
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type MouseEvent } from 'react';
import { messageOf, openUrl as shellOpenUrl, win } from '../bridge';
import {
  agentApiPort,
  agentContextFile,
  nextAgentContext,
  pushAgentContext,
  readAgentApiContext,
  withAgentContextFile,
  type AgentApiContext,
} from './agentContext';
import { helpPopoverPosition, visibleScanWarnings, type PresetScanWarnings } from './dock';
import { FrameContext, type AppConfigValue, type FrameContextValue } from './frameContext';
import { HelpPopover } from './HelpPopover';
import type { HelpContent, HelpPopoverState } from './help';
import { NoticeDock } from './NoticeDock';
import {
  createProgressRouter,
  progressLine,
  progressPercent,
  progressText,
  stepRecord,
  type DownloadProgress,
  type InstallStep,
  type StepRecord,
} from './progress';
import { Rail } from './Rail';
import { DOCK_SLOTS, FRAME_HOSTS, SCREEN_BODIES } from './screenRegistry';
import {
  INITIAL_SCREEN,
  platformFromName,
  platformFromUserAgent,
  titleBarLayout,
  type PlatformFlags,
  type ScreenId,
} from './screens';
import { applySearch, clearSearch, EMPTY_SEARCH, type SearchSlotState } from './searchSlot';
import { STARTUP_STEPS, type StartupHandle, type StartupServices } from './startup';
import { storage } from './storage';
import { createTimedText, NOTICE_CLEAR_MS, TOAST_CLEAR_MS, type TimedTextState } from './timedText';
import { TitleBar } from './TitleBar';
import { switchWindowMode } from './windowMode';
import {
  readVideoEditingSettings,
  writeVideoEditingSettings,
  type VideoEditingSettings,
} from '../state/videoEditingSettings';
import { createSucaiLayer, type SucaiLayerDeps } from '../sucai/layer';
import { clearSucaiUsageHistory } from '../sucai/usageHistory';
import { useSucaiValue } from '../sucai/useSucai';

// What the root takes from the settings and session layers and the service client.
export interface FrameServices extends StartupServices {
  readSetting(key: 'molan.customPresetDir' | 'molan.draftOutputDir'): string;
  authToken(): string;
  subscribeAuthToken(onChange: () => void): () => void;
  serviceBaseUrls(): string[];
  helpDocumentUrl: string;
  defaultAppConfig: AppConfigValue;
  // The material layer's service endpoints and the page's runtime-platform query.
  sucai: Pick<SucaiLayerDeps, 'service' | 'platform'>;
}

function useTimedLine(clearMs: number, countdown: boolean) {
  const [state, setState] = useState<TimedTextState>({ text: '', title: '', counter: 3 });
  const controller = useMemo(() => createTimedText({ clearMs, countdown }, setState), [clearMs, countdown]);
  useEffect(() => () => controller.dispose(), [controller]);
  return [state, controller] as const;
}

export interface AppRootProps {
  services: FrameServices;
  // Test builds hand the root's live state to the browser tests.
  onFrame?: (frame: FrameContextValue) => void;
}

export function AppRoot({ services, onFrame }: AppRootProps) {
  const [activeNav, setActiveNav] = useState<ScreenId>(INITIAL_SCREEN);
  const [errorText, setErrorText] = useState(() => services.settingsMessage());
  const [notice, noticeLine] = useTimedLine(NOTICE_CLEAR_MS, false);
  const [toast, toastLine] = useTimedLine(TOAST_CLEAR_MS, true);
  const [dismissed, setDismissed] = useState<ReadonlySet<string>>(() => new Set());
  const [scanWarnings, setScanWarnings] = useState<PresetScanWarnings>({ local: [], builtin: [] });
  const [wide, setWide] = useState(() => storage.windowWide.read());
  const [pinned, setPinned] = useState(false);
  const [platform, setPlatform] = useState<PlatformFlags>(() => platformFromUserAgent(navigator.userAgent));
  const [darkTheme, setDarkThemeState] = useState(() => storage.darkTheme.read());
  const [help, setHelp] = useState<HelpPopoverState | null>(null);
  const [agentContext, setAgentContextState] = useState<AgentApiContext | null>(null);
  const setAgentContext = useCallback(
    (next: AgentApiContext | null) => setAgentContextState((current) => nextAgentContext(current, next)),
    [],
  );
  const [progress, setProgress] = useState<Partial<StepRecord<DownloadProgress>>>({});
  const [installing, setInstallingState] = useState<StepRecord<boolean>>(() => stepRecord(false));
  const [stepErrors, setStepErrors] = useState<StepRecord<string>>(() => stepRecord(''));
  const [appConfig, setAppConfig] = useState<AppConfigValue>(services.defaultAppConfig);
  const [aiEditingEnabled, setAiEditingEnabledState] = useState(() => storage.aiEditingEnabled.read());
  const [draftOutputText, setDraftOutputText] = useState(() => services.readSetting('molan.draftOutputDir'));
  const [presetDirText, setPresetDirText] = useState(() => services.readSetting('molan.customPresetDir'));
  const [videoEditingSettings, setVideoSettingsState] = useState<VideoEditingSettings>(readVideoEditingSettings);
  const [settingsDialog, setSettingsDialog] = useState<string | null>(null);
  // The push waits for both indexes: the preset steps load them and set the flags. The AI-preset
  // index stays null (the backend keeps its stored one) until the page knows it.
  const [aiPresetIndex, setAiPresetIndex] = useState<Record<string, unknown> | null>(null);
  const [aiPresetsLoaded, setAiPresetsLoaded] = useState(false);
  const [favoritesLoaded, setFavoritesLoaded] = useState(false);
  const [search, setSearch] = useState<SearchSlotState>(EMPTY_SEARCH);
  const [searchLoading, setSearchLoading] = useState(false);
  const [hasUpdate, setHasUpdate] = useState(false);
  const menuCloser = useRef<(() => void) | null>(null);
  // The account's login-status check, registered by the account screen; nothing until then.
  const loginStatusCheck = useRef<(() => void) | null>(null);
  const latestFrame = useRef<FrameContextValue | null>(null);
  const authToken = useSyncExternalStore(services.subscribeAuthToken, services.authToken);

  // The material state layer lives as long as the root; its inputs are read when it calls them.
  const [sucai] = useState(() =>
    createSucaiLayer({
      ...services.sucai,
      token: () => services.authToken(),
      refreshLoginStatus: () => loginStatusCheck.current?.(),
      refreshAgentApiStatus: () => readAgentApiContext().then((context) => setAgentContext(context)),
      showSuccess: (text) => latestFrame.current?.setNotice(text),
      onFfmpegInstallError: (text) => {
        setStepErrors((current) => ({ ...current, ffmpeg: text }));
        if (text) setErrorText(text);
        else
          setProgress((current) => {
            const next = { ...current };
            delete next.ffmpeg;
            return next;
          });
      },
      navigate: (screen) => setActiveNav(screen),
    }),
  );
  const sucaiInstalling = useSucaiValue(sucai, 'installingFfmpegRuntime');
  const sucaiMessage = useSucaiValue(sucai, 'sucaiMessage');
  // The FFmpeg install's flag is the layer's: the dock shows its progress while it runs.
  useEffect(() => setInstallingState((current) => ({ ...current, ffmpeg: sucaiInstalling })), [sucaiInstalling]);

  const setError = useCallback((text: string) => setErrorText(text), []);
  const setNotice = useCallback((text: string) => noticeLine.set(text), [noticeLine]);
  const setToast = useCallback((text: string, title = '') => toastLine.set(text, title), [toastLine]);

  const openUrl = useCallback(async (url: string) => {
    try {
      await shellOpenUrl(url);
    } catch (reason) {
      setErrorText(messageOf(reason));
    }
  }, []);

  const openHelp = useCallback((content: HelpContent, button: HTMLElement) => {
    setHelp((current) => {
      if (current?.content === content) return null;
      const rect = button.getBoundingClientRect();
      const { x, y } = helpPopoverPosition(rect, { width: window.innerWidth, height: window.innerHeight });
      return { content, x, y };
    });
  }, []);
  const closeHelp = useCallback(() => setHelp(null), []);

  const startDrag = useCallback((event: MouseEvent) => {
    if (event.button !== 0) return;
    win.startDragging().catch((reason) => console.warn('拖动窗口失败：', messageOf(reason)));
  }, []);

  const router = useMemo(() => createProgressRouter(), []);
  const acceptProgress = useCallback(
    (payload: unknown) => {
      const routed = router(payload, performance.now());
      if (routed) setProgress((current) => ({ ...current, [routed.step]: routed.progress }));
    },
    [router],
  );

  const setVideoEditingSettings = useCallback((settings: VideoEditingSettings) => {
    setVideoSettingsState(settings);
    writeVideoEditingSettings(settings);
  }, []);
  // Stored at once, not after the next render, so a reload right after the change keeps it.
  const setDarkTheme = useCallback((dark: boolean) => {
    setDarkThemeState(dark);
    storage.darkTheme.write(dark);
  }, []);
  const setAiEditingEnabled = useCallback((enabled: boolean) => {
    setAiEditingEnabledState(enabled);
    storage.aiEditingEnabled.write(enabled);
  }, []);

  // Dialogs are placed on the document body, so the document carries the theme as well.
  useEffect(() => {
    storage.darkTheme.write(darkTheme);
    document.documentElement.dataset.theme = darkTheme ? 'dark' : 'light';
  }, [darkTheme]);

  const frame: FrameContextValue = {
    activeNav,
    navigate: setActiveNav,
    setError,
    setNotice,
    setToast,
    openHelp,
    openUrl,
    progress,
    installing,
    stepErrors,
    progressText: (step) => {
      const entry = progress[step];
      return entry ? progressText(entry) : '';
    },
    progressPercent: (step) => progressPercent(progress[step], installing[step]),
    setInstalling: (step: InstallStep, value: boolean) => setInstallingState((current) => ({ ...current, [step]: value })),
    clearProgress: (step: InstallStep) =>
      setProgress((current) => {
        const next = { ...current };
        delete next[step];
        return next;
      }),
    setStepError: (step: InstallStep, text: string) => setStepErrors((current) => ({ ...current, [step]: text })),
    agentContext,
    agentContextFile: agentContextFile(agentContext),
    agentApiPort: agentApiPort(agentContext),
    setAgentContextFile: (path) => setAgentContextState((current) => withAgentContextFile(current, path)),
    appConfig,
    platform,
    darkTheme,
    setDarkTheme,
    aiEditingEnabled,
    setAiEditingEnabled,
    draftOutputText,
    setDraftOutputText,
    presetDirText,
    setPresetDirText,
    videoEditingSettings,
    setVideoEditingSettings,
    settingsDialog,
    setSettingsDialog,
    aiPresetIndex,
    setAiPresetIndex,
    setAiPresetsLoaded,
    setFavoritesLoaded,
    search,
    setSearchLoading,
    setPresetScanWarnings: setScanWarnings,
    setHasUpdate,
    setMenuCloser: (close) => {
      menuCloser.current = close;
    },
    closeMenu: () => menuCloser.current?.(),
    sucai,
    clearSucaiUsageHistory,
    setLoginStatusCheck: (check) => {
      loginStatusCheck.current = check;
    },
  };

  latestFrame.current = frame;
  useEffect(() => {
    onFrame?.(frame);
  });

  // Start-up step 2: each step once after the first render, stopped when the root goes away.
  useEffect(() => {
    const handle: StartupHandle = {
      frame: () => latestFrame.current!,
      acceptProgress,
      setPlatformName: (name) => setPlatform(platformFromName(name)),
      setAgentContext,
      setAppConfig,
      services,
    };
    const stops = STARTUP_STEPS.map((step) => step.run(handle));
    return () => stops.forEach((stop) => stop?.());
  }, [acceptProgress, services]);

  // The agent-context push: once both indexes have loaded, then on every change of what it sends.
  const indexesLoaded = aiPresetsLoaded && favoritesLoaded;
  useEffect(() => {
    if (!indexesLoaded) return;
    let current = true;
    void pushAgentContext({
      aiEditingEnabled,
      draftOutputText,
      authToken,
      apiBaseUrls: services.serviceBaseUrls(),
      aiPresetIndex,
      videoEditingSettings,
    }).then((context) => {
      if (current && context !== undefined) setAgentContext(context);
    });
    return () => {
      current = false;
    };
  }, [indexesLoaded, aiEditingEnabled, draftOutputText, authToken, aiPresetIndex, videoEditingSettings, services]);

  const toggleWide = async () => {
    try {
      setWide(await switchWindowMode(wide));
    } catch (reason) {
      setErrorText(messageOf(reason));
    }
  };
  const togglePin = async () => {
    try {
      await win.setAlwaysOnTop(!pinned);
      setPinned(!pinned);
    } catch (reason) {
      setErrorText(messageOf(reason));
    }
  };
  const windowAction = (action: () => Promise<unknown>) => () => {
    action().catch((reason) => setErrorText(messageOf(reason)));
  };
  const onSearchChange = (next: SearchSlotState, action: 'type' | 'apply' | 'clear') => {
    if (action === 'type') setSearch(next);
    else if (action === 'apply') setSearch(applySearch(next));
    else setSearch(clearSearch());
  };

  const layout = titleBarLayout(activeNav, platform);
  const Body = SCREEN_BODIES[activeNav];
  const MaterialNotice = activeNav === 'sucai' && sucaiMessage ? DOCK_SLOTS.materialNotice : undefined;

  return (
    <FrameContext.Provider value={frame}>
      <div className={`app-shell${wide ? ' is-wide' : ''}`} data-theme={darkTheme ? 'dark' : 'light'} data-screen={activeNav}>
        <Rail active={activeNav} hasUpdate={hasUpdate} onNavigate={setActiveNav} onDragStart={startDrag}
          setError={setError} setNotice={setNotice} />
        <div className="frame-main">
          {layout.shown && (
            <TitleBar layout={layout} wide={wide} pinned={pinned} search={search} searchLoading={searchLoading}
              onSearchChange={onSearchChange} onDragStart={startDrag} onHelp={() => void openUrl(services.helpDocumentUrl)}
              onToggleWide={() => void toggleWide()} onTogglePin={() => void togglePin()}
              onMinimize={windowAction(win.minimize)} onHide={windowAction(win.hide)} />
          )}
          <main className="screen-body" data-screen={activeNav}>
            {Body && <Body />}
          </main>
          <NoticeDock
            progressLine={progressLine(installing, progress)}
            toast={toast}
            errorText={errorText}
            noticeText={notice.text}
            materialNotice={MaterialNotice ? <MaterialNotice /> : null}
            warnings={visibleScanWarnings(scanWarnings, dismissed)}
            onToastClick={() => toastLine.clear()}
            onCloseError={() => setErrorText('')}
            onCloseNotice={() => noticeLine.clear()}
            onDismissWarning={(text) => setDismissed((current) => new Set(current).add(text))}
          />
        </div>
        {help && <HelpPopover state={help} onClose={closeHelp} onOpenUrl={(url) => void openUrl(url)} />}
        {FRAME_HOSTS.map((Host, index) => <Host key={index} />)}
      </div>
    </FrameContext.Provider>
  );
}
