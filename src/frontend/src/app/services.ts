// The root's links to the settings and session layers and the service client.
import { invoke } from '../bridge';
import type { FrameServices } from './AppRoot';
import { readText } from './storage';

export const frameServices: FrameServices = {
  settingsMessage: () => '',
  readSetting: (key) => readText(key) ?? '',
  authToken: () => '',
  subscribeAuthToken: () => () => {},
  serviceBaseUrls: () => [],
  helpDocumentUrl: '',
  defaultAppConfig: {},
  runtimePlatform: () => invoke<{ platform: string }>('get_runtime_platform'),
  fetchAppConfig: () => Promise.resolve({}),
};
