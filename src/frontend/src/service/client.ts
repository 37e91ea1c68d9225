// The page's single instances of the settings store, the login session and the service client,
// wired to the real bridge, local storage, fetch and clock. Exports: settingsStore, sessionStore,
// serviceTransport, serviceApi, runtimePlatformQuery, startClientSync.
import { inShell, invoke } from '../bridge';
import { serviceBaseUrls } from './addresses';
import { createServiceApi } from './endpoints';
import { browserLocalStore } from '../app/storage';
import { runtimePlatformQuery } from './platform';
import { createServiceTransport, realClock } from './request';
import { createSessionStore, type SessionStore } from './session';
import { createSettingsStore, type SettingsStore } from './settings';

const storage = browserLocalStore();

export const settingsStore = createSettingsStore({ invoke, inShell, storage });
export const sessionStore = createSessionStore({ invoke, inShell, storage, now: () => realClock.now() });

export const serviceTransport = createServiceTransport({
  fetch: (input, init) => globalThis.fetch(input, init),
  baseUrls: () => serviceBaseUrls(),
  clock: realClock,
});

export const serviceApi = createServiceApi({
  transport: serviceTransport,
  token: () => sessionStore.currentToken(),
  platform: runtimePlatformQuery,
});

export { runtimePlatformQuery };

// The two start-up steps, run together; neither rejects, so the root is drawn in any case.
export async function startClientSync(
  settings: Pick<SettingsStore, 'sync'> = settingsStore,
  session: Pick<SessionStore, 'restore'> = sessionStore,
): Promise<void> {
  await Promise.all([settings.sync(), session.restore()]);
}
