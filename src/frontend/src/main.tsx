import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppRoot } from './app/AppRoot';
import type { FrameContextValue } from './app/frameContext';
import { frameServices } from './app/services';
import { assetUrl, installEventSink, invoke, listen, onDragDrop, openDialog, shellOp } from './bridge';
import './styles/tokens.css';
import './ui/ui.css';
import './app/frame.css';

installEventSink();
let latestFrame: FrameContextValue | null = null;
// Test builds of the shell mark the page so that a test session can reach the bridge and read the
// root's state.
const testing = window.__KANVO_SHELL__?.test === true;
if (testing) {
  window.__kanvoTest = { invoke, listen, shellOp, assetUrl, onDragDrop, openDialog, frame: () => latestFrame };
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <AppRoot services={frameServices} onFrame={testing ? (frame) => (latestFrame = frame) : undefined} />
  </StrictMode>,
);
