// Values the Vite build writes into the bundle (see vite.config.ts).
declare const __KANVO_SERVICE_ORIGIN__: string;
declare const __KANVO_TEST_BUILD__: boolean;
declare const __KANVO_APP_VERSION__: string;
