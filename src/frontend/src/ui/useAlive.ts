// Whether the component is still mounted: an answer arriving after it left must not set its state.
// Set again on each mount, so a component mounted twice (StrictMode) counts as alive. Call it
// before the effects that start work, so that it is set when they run.
import { useEffect, useRef, type RefObject } from 'react';

export function useAlive(): RefObject<boolean> {
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  return alive;
}
