// The root's links to the settings and session layers and the service client of the page.
import { DEFAULT_APP_CONFIG } from '../service/appConfig';
import { HELP_DOCUMENT_URL, serviceBaseUrls } from '../service/addresses';
import { runtimePlatformQuery, serviceApi, sessionStore, settingsStore } from '../service/client';
import type { FrameServices } from './AppRoot';

export const frameServices: FrameServices = {
  settingsMessage: () => settingsStore.message(),
  readSetting: (key) => settingsStore.read(key) ?? '',
  authToken: () => sessionStore.currentToken(),
  subscribeAuthToken: (onChange) => sessionStore.subscribe(onChange),
  serviceBaseUrls: () => serviceBaseUrls(),
  helpDocumentUrl: HELP_DOCUMENT_URL,
  defaultAppConfig: DEFAULT_APP_CONFIG,
  runtimePlatform: () => runtimePlatformQuery.get(),
  fetchAppConfig: (signal) => serviceApi.fetchAppConfig(signal),
  sucai: { service: serviceApi, platform: runtimePlatformQuery },
};
