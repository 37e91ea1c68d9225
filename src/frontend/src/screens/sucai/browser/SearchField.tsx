// A material search form with the shared recent-search dropdown under its input. The dropdown
// serves only while `enabled` (its page is shown); pressing its buttons keeps focus in the input.
import { memo, useEffect, useRef, useState, type FormEvent, type KeyboardEvent, type RefObject } from 'react';
import { recentSearches, searchText } from '../../../sucai/recentSearches';
import { QUERY_LIMIT } from '../../../sucai/search';
import { matchingEntries } from './model';

export interface SearchFieldProps {
  value: string;
  onChange(text: string): void;
  // Called with the trimmed, cut text after it was remembered.
  onSubmit(text: string): void;
  enabled: boolean;
  placeholder: string;
  label: string;
  submitLabel: string;
  submitDisabled?: boolean;
  inputRef?: RefObject<HTMLInputElement | null>;
}

const keepFocus = (event: { preventDefault(): void }) => event.preventDefault();

function Field(props: SearchFieldProps) {
  const { value, onChange, onSubmit, enabled } = props;
  const ownInput = useRef<HTMLInputElement>(null);
  const input = props.inputRef ?? ownInput;
  const box = useRef<HTMLFormElement>(null);
  const [open, setOpen] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [list, setList] = useState<string[]>(() => recentSearches.read());

  const close = () => {
    setOpen(false);
    setConfirming(false);
  };
  const reopen = () => {
    setList([...recentSearches.read()]);
    setConfirming(false);
    setOpen(true);
  };

  useEffect(() => {
    if (!enabled) close();
  }, [enabled]);

  // A press anywhere outside the input and the dropdown closes it.
  const shown = enabled && open && list.length > 0;
  useEffect(() => {
    if (!shown) return undefined;
    const onPress = (event: PointerEvent) => {
      if (!box.current?.contains(event.target as Node)) close();
    };
    document.addEventListener('pointerdown', onPress, true);
    return () => document.removeEventListener('pointerdown', onPress, true);
  }, [shown]);

  const submit = (text: string) => {
    const entry = searchText(text);
    setList([...recentSearches.remember(entry)]);
    close();
    onSubmit(entry);
  };

  const onKeyDown = (event: KeyboardEvent) => {
    if (event.key !== 'Escape' || !shown) return;
    event.preventDefault();
    event.stopPropagation();
    close();
    input.current?.focus();
  };

  const matches = matchingEntries(list, value);
  return (
    <form ref={box} className="sucai-search" role="search" onKeyDown={onKeyDown}
      onSubmit={(event: FormEvent) => { event.preventDefault(); submit(value); }}
      onBlur={(event) => { if (!box.current?.contains(event.relatedTarget as Node | null)) close(); }}>
      <input ref={input} value={value} maxLength={QUERY_LIMIT} autoComplete="off" placeholder={props.placeholder}
        aria-label={props.label} onFocus={reopen} onClick={reopen}
        onChange={(event) => { onChange(event.target.value); reopen(); }} />
      {value !== '' && (
        <button type="button" className="sucai-clear" aria-label="清空当前输入" title="清空当前输入"
          onClick={() => { onChange(''); input.current?.focus(); reopen(); }}>×</button>
      )}
      <button type="submit" className="button primary" disabled={props.submitDisabled}>{props.submitLabel}</button>
      {shown && (
        <div className="sucai-recent" role="region" aria-label="最近搜索" onPointerDown={keepFocus} onMouseDown={keepFocus}>
          <div className="sucai-recent-head">
            {confirming ? (
              <>
                <span>清空所有搜索记录？</span>
                <button type="button" className="button" onClick={() => setConfirming(false)}>取消</button>
                <button type="button" className="button danger"
                  onClick={() => { recentSearches.write([]); setList([]); close(); }}>确认清空</button>
              </>
            ) : (
              <>
                <span>最近搜索</span>
                <button type="button" className="sucai-link" aria-label="清空最近搜索" onClick={() => setConfirming(true)}>清空记录</button>
              </>
            )}
          </div>
          {matches.length === 0 ? (
            <p className="sucai-recent-none">没有匹配的历史记录</p>
          ) : (
            <ul>
              {matches.map((entry) => (
                <li key={entry}>
                  <button type="button" title={entry} onClick={() => { onChange(entry); submit(entry); }}>{entry}</button>
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
    </form>
  );
}

// The results browser draws again for every search of a refresh; the form only when its own
// props change.
export const SearchField = memo(Field);
