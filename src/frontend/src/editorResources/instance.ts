// The page's layout package, wired to the backend and the service's descriptor, and the start-up
// step that binds it to the frame's `layout` step, error and notice lines.
// Exports: layoutPackage, installLayoutPackage, refreshLayoutPackage, layoutSteps.
import { invoke, messageOf } from '../bridge';
import type { StartupStep } from '../app/startup';
import type { FrameContextValue } from '../app/frameContext';
import { frameStepLines } from '../app/stepLines';
import { serviceApi } from '../service/client';
import { TIMED_LIMIT_MS } from '../service/request';
import { createLayoutPackage } from './layoutPackage';

let frame: (() => FrameContextValue | null) = () => null;

export const layoutPackage = createLayoutPackage({
  readStatus: () => invoke('get_layout_template_package_status'),
  fetchDescriptor: () => serviceApi.fetchLayoutRuntimeDescriptor({ timeoutMs: TIMED_LIMIT_MS }),
  install: (args) => invoke('install_layout_template_package', { ...args }),
  ...frameStepLines(() => frame(), 'layout'),
  messageOf,
});

// Installs (or, with force, reinstalls) the layout package; true when it is usable afterwards.
export function installLayoutPackage(force = false): Promise<boolean> {
  return layoutPackage.install(force);
}

// Reads the installed status and the offered package together.
export function refreshLayoutPackage(): Promise<void> {
  return layoutPackage.refresh().then(() => undefined);
}

export const layoutSteps: StartupStep[] = [
  {
    name: 'layout package binding',
    run(handle) {
      const bound = () => handle.frame();
      frame = bound;
      return () => {
        if (frame === bound) frame = () => null;
      };
    },
  },
];
