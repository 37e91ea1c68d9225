import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { assetUrl, installEventSink, invoke, listen, onDragDrop, openDialog, shellOp } from './bridge';
import { serviceApi, sessionStore, settingsStore, startClientSync } from './service/client';
import './styles.css';

installEventSink();
// Test builds of the shell mark the page so that a test session can reach the bridge and the
// settings and session layers.
if (window.__KANVO_SHELL__?.test) {
  window.__kanvoTest = {
    invoke,
    listen,
    shellOp,
    assetUrl,
    onDragDrop,
    openDialog,
    client: { settings: settingsStore, session: sessionStore, service: serviceApi },
  };
}

// The settings and the login session are in place before anything is drawn.
void startClientSync().then(() => {
  createRoot(document.getElementById('root')!).render(
    <StrictMode>
      <App />
    </StrictMode>,
  );
});
