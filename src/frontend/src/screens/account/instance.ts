// The page's account state, wired to the service client, the login session and local storage.
// Other screens ask for the login-status check through checkLoginStatus (a failed batch of
// material vectors, for one). Exports: accountStore, checkLoginStatus, accountSteps.
import type { StartupStep } from '../../app/startup';
import { serviceApi, sessionStore } from '../../service/client';
import { realClock } from '../../service/request';
import { createAccountStore } from './account';
import { browserCooldownStore } from './cooldown';
import { browserUpkeepEnv, startCooldownUpkeep, startLoginWatch } from './upkeep';

export const accountStore = createAccountStore({
  api: serviceApi,
  session: sessionStore,
  cooldowns: browserCooldownStore,
  now: () => realClock.now(),
});

// Resolves with the current user, or null when there is none (or the check was overtaken).
export const checkLoginStatus = (token?: string) => accountStore.checkStatus(token);

export const accountSteps: StartupStep[] = [
  {
    name: 'login status',
    run(handle) {
      // The material layer asks for this check when the service refuses a vector batch's token.
      const frame = handle.frame();
      frame.setLoginStatusCheck(() => void checkLoginStatus());
      const stop = startLoginWatch(accountStore, sessionStore, browserUpkeepEnv());
      return () => {
        frame.setLoginStatusCheck(null);
        stop();
      };
    },
  },
  { name: 'SMS cooldown', run: () => startCooldownUpkeep(accountStore, browserUpkeepEnv()) },
];
