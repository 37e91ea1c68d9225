import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppRoot } from './app/AppRoot';
import type { FrameContextValue } from './app/frameContext';
import { frameServices } from './app/services';
import { assetUrl, installEventSink, invoke, listen, onDragDrop, openDialog, shellOp } from './bridge';
import { serviceApi, sessionStore, settingsStore, startClientSync } from './service/client';
import { templateLibrary } from './screens/templates/templateStore';
import { aiPresetStore, presetActions, presetLibrary, presetTesting } from './screens/presets/instance';
import { sharedCards } from './state/installGate';
import './aiServices/register';
import './editorResources/register';
import { layoutPackage } from './editorResources/instance';
import './screens/aiPresets/register';
import { recommendedInstall } from './screens/aiPresets/instance';
import { aiServices } from './aiServices/instance';
import { aiRuntime, environment } from './runtime/instance';
import './styles/tokens.css';
import './ui/ui.css';
import './app/frame.css';

installEventSink();
let latestFrame: FrameContextValue | null = null;
// Test builds of the shell mark the page so that a test session can reach the bridge, the
// settings and session layers, and the root's state.
const testing = window.__KANVO_SHELL__?.test === true;
if (testing) {
  window.__kanvoTest = {
    invoke,
    listen,
    shellOp,
    assetUrl,
    onDragDrop,
    openDialog,
    client: { settings: settingsStore, session: sessionStore, service: serviceApi },
    frame: () => latestFrame,
    templates: templateLibrary,
    presets: { library: presetLibrary, testing: presetTesting, actions: presetActions, aiPresets: aiPresetStore, gate: sharedCards, recommended: recommendedInstall },
    aiServices,
    layoutPackage,
    runtime: { aiRuntime, environment },
    // The material state layer the root made, for driving it before its screen exists.
    get sucai() {
      return latestFrame?.sucai ?? null;
    },
  };
}

// The settings and the login session are in place before anything is drawn.
void startClientSync().then(() => {
  createRoot(document.getElementById('root')!).render(
    <StrictMode>
      <AppRoot services={frameServices} onFrame={testing ? (frame) => (latestFrame = frame) : undefined} />
    </StrictMode>,
  );
});
