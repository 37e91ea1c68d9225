// React's view of the material state layer: the whole state, or one part of it, re-read when the
// layer changes.
import { useSyncExternalStore } from 'react';
import type { SucaiLayer, SucaiLayerState } from './layer';

export function useSucaiState(layer: SucaiLayer): SucaiLayerState {
  return useSyncExternalStore(layer.subscribe, layer.getState);
}

export function useSucaiValue<K extends keyof SucaiLayerState>(layer: SucaiLayer, key: K): SucaiLayerState[K] {
  return useSyncExternalStore(layer.subscribe, () => layer.getState()[key]);
}
