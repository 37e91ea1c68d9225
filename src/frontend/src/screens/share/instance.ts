// The page's share state, wired to the backend's share upload and the service client, and the
// start-up step that loads or empties the record lists whenever the login changes.
// Exports: shareStore, shareSteps.
import { invoke, messageOf } from '../../bridge';
import type { StartupStep } from '../../app/startup';
import { serviceBaseUrls } from '../../service/addresses';
import { serviceApi, sessionStore } from '../../service/client';
import { createShareStore } from './share';

export const shareStore = createShareStore({
  token: () => sessionStore.currentToken(),
  baseUrls: () => serviceBaseUrls(),
  uploadShareSource: (args) => invoke('upload_share_source', { ...args }),
  fetchUploads: (token) => serviceApi.fetchMyShareUploads({ token }),
  fetchSubmissions: (token) => serviceApi.fetchMyPromotionSubmissions({ token }),
  submitPromotion: (form, token) => serviceApi.submitPromotion(form, { token }),
  messageOf,
});

export const shareSteps: StartupStep[] = [
  {
    name: 'share records',
    run() {
      let last = sessionStore.currentToken();
      shareStore.tokenChanged(last);
      return sessionStore.subscribe(() => {
        const token = sessionStore.currentToken();
        if (token === last) return;
        last = token;
        shareStore.tokenChanged(token);
      });
    },
  },
];
