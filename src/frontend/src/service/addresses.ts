// Every outside address the page uses, in one place: the service base URL list, the default links
// of the application config, the help document and the product website. Exports: SERVICE_ORIGIN,
// IS_TEST_BUILD, APP_VERSION, serviceBaseUrls, PRODUCT_WEBSITE_URL, HELP_DOCUMENT_URL,
// DEFAULT_APP_LINKS, AppLinks.

// Origin of the maker's web service, fixed by the build (KANVO_SERVICE_ORIGIN).
export const SERVICE_ORIGIN: string = __KANVO_SERVICE_ORIGIN__;
export const IS_TEST_BUILD: boolean = __KANVO_TEST_BUILD__;
export const APP_VERSION: string = __KANVO_APP_VERSION__;

function trimBase(value: string): string {
  return value.trim().replace(/\/+$/, '');
}

// The ordered base URLs of the service: the shell marker's list when it gives one (a test harness
// points it at its fake service), else the build's origin. Read on every request, so a marker set
// after this module loaded is still honoured.
export function serviceBaseUrls(marker: unknown = typeof window === 'undefined' ? undefined : window.__KANVO_SHELL__): string[] {
  const origins = (marker as { serviceOrigins?: unknown } | undefined)?.serviceOrigins;
  if (Array.isArray(origins)) {
    const list = origins.filter((entry): entry is string => typeof entry === 'string').map(trimBase).filter(Boolean);
    if (list.length > 0) return list;
  }
  const origin = trimBase(SERVICE_ORIGIN);
  return origin ? [origin] : [];
}

export const PRODUCT_WEBSITE_URL = 'https://kanvo.molan.app';
export const HELP_DOCUMENT_URL = 'https://kanvo.molan.app/help';

// Links of the application config before (or without) the service's answer.
export interface AppLinks {
  websiteUrl: string;
  adImageUrl: string;
  adLinkUrl: string;
  communityQrUrl: string;
  settingHelpVideoUrl: string;
  aiEditingHelpVideoUrl: string;
  promotionMaterialUrl: string;
}

// Test builds leave the pictures and videos empty so that no page of a test reaches the internet;
// the fake service's config answers loopback ones instead.
const mediaUrl = (url: string) => (IS_TEST_BUILD ? '' : url);

export const DEFAULT_APP_LINKS: Readonly<AppLinks> = Object.freeze({
  websiteUrl: PRODUCT_WEBSITE_URL,
  adImageUrl: mediaUrl('https://kanvo.molan.app/static/about/ad-banner.png'),
  adLinkUrl: PRODUCT_WEBSITE_URL,
  communityQrUrl: mediaUrl('https://kanvo.molan.app/static/about/community-qr.png'),
  settingHelpVideoUrl: mediaUrl('https://kanvo.molan.app/static/help/settings-guide.mp4'),
  aiEditingHelpVideoUrl: mediaUrl('https://kanvo.molan.app/static/help/ai-editing-guide.mp4'),
  promotionMaterialUrl: 'https://kanvo.molan.app/static/promotion/kanvo-promotion-material.zip',
});

// Provider pages the AI service settings open: API-key consoles, the speech voice library and
// voice cloning, and the Pexels API page.
export const AI_PROVIDER_PAGES = Object.freeze({
  speechApiKeys: 'https://console.volcengine.com/speech/new/setting/apikeys',
  speechVoiceLibrary: 'https://console.volcengine.com/speech/new/experience/tts',
  speechVoiceClone: 'https://console.volcengine.com/speech/new/experience/clone',
  arkApiKeys: 'https://console.volcengine.com/ark/region:ark+cn-beijing/apiKey',
  pexelsApi: 'https://www.pexels.com/api/',
});
