import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { assetUrl, installEventSink, invoke, listen, onDragDrop, openDialog, shellOp } from './bridge';
import './styles.css';

installEventSink();
// Test builds of the shell mark the page so that a WebDriver session can reach the bridge.
if (window.__KANVO_SHELL__?.test) {
  window.__kanvoTest = { invoke, listen, shellOp, assetUrl, onDragDrop, openDialog };
}

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
