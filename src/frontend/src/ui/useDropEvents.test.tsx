import { act, useState } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it } from 'vitest';
import { emitLocal } from '../bridge';
import { useDropEvents } from './useDropEvents';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe('drop events of a shown screen', () => {
  it('marks the zone on enter and over, clears it on leave and drop, and hands over the paths only while shown', async () => {
    const dropped: string[][] = [];
    let show: (shown: boolean) => void = () => {};
    let active = false;
    function Screen() {
      const [shown, setShown] = useState(true);
      show = setShown;
      active = useDropEvents(shown, (paths) => dropped.push(paths));
      return null;
    }
    const root = createRoot(document.createElement('div'));
    await act(async () => root.render(<Screen />));
    const send = (event: object) => act(async () => emitLocal('kanvo://drag-drop', event));

    await send({ type: 'enter', paths: ['/a.mp4'] });
    expect(active).toBe(true);
    await send({ type: 'over' });
    expect(active).toBe(true);
    await send({ type: 'leave' });
    expect(active).toBe(false);
    await send({ type: 'over' });
    await send({ type: 'drop', paths: ['/a.mp4', '/b.png'] });
    expect(active).toBe(false);
    expect(dropped).toEqual([['/a.mp4', '/b.png']]);

    await act(async () => show(false));
    await send({ type: 'drop', paths: ['/c.mp4'] });
    expect(dropped).toHaveLength(1);
    await act(async () => root.unmount());
  });
});
