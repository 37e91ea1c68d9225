// Components drawn into the document for the jsdom tables: renderInDocument mounts one into a fresh
// element inside act() and gives that element; unmountRendered (in afterEach) unmounts and removes
// every one still mounted.
import { act, type ReactNode } from 'react';
import { createRoot, type Root } from 'react-dom/client';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const mounted: { root: Root; host: HTMLElement }[] = [];

export async function renderInDocument(node: ReactNode): Promise<HTMLElement> {
  const host = document.createElement('div');
  document.body.appendChild(host);
  const root = createRoot(host);
  mounted.push({ root, host });
  await act(async () => root.render(node));
  return host;
}

export async function unmountRendered(): Promise<void> {
  for (const { root, host } of mounted.splice(0).reverse()) {
    await act(async () => root.unmount());
    host.remove();
  }
}
