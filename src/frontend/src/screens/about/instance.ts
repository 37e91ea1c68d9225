// The page's update state, wired to the service client and the backend's update download, and the
// start-up step that runs the hourly check and keeps the rail's badge. Exports: updateStore, updateSteps.
import { invoke, messageOf } from '../../bridge';
import type { StartupStep } from '../../app/startup';
import { APP_VERSION } from '../../service/addresses';
import { serviceApi } from '../../service/client';
import { createUpdateStore, UPDATE_CHECK_INTERVAL_MS } from './update';

export const updateStore = createUpdateStore({
  appVersion: APP_VERSION,
  fetchUpdateInfo: () => serviceApi.fetchUpdateInfo(),
  downloadAndOpen: (args) => invoke('download_and_open_update', { ...args }),
  messageOf,
  warn: (text, reason) => console.warn(text, messageOf(reason)),
});

export const updateSteps: StartupStep[] = [
  {
    name: 'update check',
    run(handle) {
      let shown = false;
      const follow = () => {
        const available = updateStore.available();
        if (available !== shown) handle.frame().setHasUpdate((shown = available));
      };
      const unsubscribe = updateStore.subscribe(follow);
      follow();
      const check = () => void updateStore.check(handle.services.fetchUpdateInfo);
      check();
      const timer = window.setInterval(check, UPDATE_CHECK_INTERVAL_MS);
      return () => {
        unsubscribe();
        window.clearInterval(timer);
      };
    },
  },
];
