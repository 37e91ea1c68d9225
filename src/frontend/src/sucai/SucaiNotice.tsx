// The material notice in the frame's dock: shown while the material library is open, until it is
// closed or replaced.
import { useFrame } from '../app/frameContext';
import { CloseIcon } from '../ui/icons';
import { useSucaiValue } from './useSucai';

export function SucaiNotice() {
  const { sucai } = useFrame();
  const text = useSucaiValue(sucai, 'sucaiMessage');
  if (!text) return null;
  return (
    <div className="dock-line warning-line sucai-notice" role="status">
      <span>{text}</span>
      <button type="button" className="dock-close" title="关闭" aria-label="关闭素材库提示" onClick={() => sucai.setSucaiMessage('')}>
        <CloseIcon />
      </button>
    </div>
  );
}
