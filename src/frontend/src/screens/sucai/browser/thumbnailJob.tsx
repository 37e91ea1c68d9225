// The background thumbnail job as one browser sees it: the query when the browser becomes active,
// the start (from the detail page's button or "继续补全"), polling while the job runs, the stop,
// and the dialog. A job that ends moves the refresh counter so the grid reloads its thumbnails.
import { useCallback, useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { invoke, messageOf } from '../../../bridge';
import { jobRuns, jobView, parseJob, type ThumbnailJob } from './previewModel';

export const POLL_DELAY_MS = 750;

export interface ThumbnailJobState {
  open: boolean;
  job: ThumbnailJob | null;
  starting: boolean;
  pollError: string;
  // Moves whenever a job ends; the grid's thumbnail query depends on it.
  refresh: number;
  start(libraryId: string | null): void;
  stop(): void;
  retry(): void;
  close(): void;
}

export function useThumbnailJob(active: boolean, onStart: () => void): ThumbnailJobState {
  const [open, setOpen] = useState(false);
  const [job, setJob] = useState<ThumbnailJob | null>(null);
  const [starting, setStarting] = useState(false);
  const [pollError, setPollError] = useState('');
  const [refresh, setRefresh] = useState(0);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  // Starts are refused while one is pending or a job runs; refs see the latest without re-rendering.
  const startingRef = useRef(false);
  const jobRef = useRef<ThumbnailJob | null>(null);
  const onStartRef = useRef(onStart);
  onStartRef.current = onStart;

  const show = useCallback((answer: unknown) => {
    const next = parseJob(answer);
    jobRef.current = next;
    setJob(next);
    if (!jobRuns(next)) setRefresh((value) => value + 1);
  }, []);

  // A job started earlier (or elsewhere) shows its progress when the browser comes back.
  useEffect(() => {
    if (!active) return;
    invoke('get_sucai_thumbnail_job').then(
      (answer) => {
        if (!alive.current) return;
        const next = parseJob(answer);
        if (!jobRuns(next) || startingRef.current) return;
        jobRef.current = next;
        setJob(next);
        setPollError('');
        setOpen(true);
      },
      () => undefined,
    );
  }, [active]);

  const start = useCallback(
    (libraryId: string | null) => {
      if (startingRef.current || jobRuns(jobRef.current)) return;
      onStartRef.current();
      setOpen(true);
      jobRef.current = null;
      setJob(null);
      startingRef.current = true;
      setStarting(true);
      setPollError('');
      invoke('start_sucai_thumbnails', { libraryId }).then(
        (answer) => alive.current && show(answer),
        (reason) => alive.current && setPollError(messageOf(reason)),
      ).finally(() => {
        startingRef.current = false;
        if (alive.current) setStarting(false);
      });
    },
    [show],
  );

  const runs = jobRuns(job);
  useEffect(() => {
    if (!active || !open || !runs || pollError) return undefined;
    let current = true;
    const timer = setTimeout(() => {
      invoke('get_sucai_thumbnail_job').then(
        (answer) => current && alive.current && show(answer),
        (reason) => current && alive.current && setPollError(messageOf(reason)),
      );
    }, POLL_DELAY_MS);
    return () => {
      current = false;
      clearTimeout(timer);
    };
    // Each shown answer is a new job object, so the next query waits 750 ms after it.
  }, [active, open, runs, pollError, job, show]);

  const stop = useCallback(() => {
    invoke('stop_sucai_thumbnails').then(
      (answer) => alive.current && show(answer),
      (reason) => alive.current && setPollError(messageOf(reason)),
    );
  }, [show]);

  const retry = useCallback(() => setPollError(''), []);
  const close = useCallback(() => {
    if (startingRef.current || jobRuns(jobRef.current)) return;
    setOpen(false);
  }, []);

  return { open, job, starting, pollError, refresh, start, stop, retry, close };
}

export function JobDialog({ state }: { state: ThumbnailJobState }) {
  const view = jobView(state);
  const action = (label: string) => {
    switch (label) {
      case '重试查询':
        return state.retry();
      case '停止':
        return state.stop();
      case '关闭':
        return state.close();
      case '继续补全': {
        const libraryId = state.job?.library_id ?? null;
        // The job is over, so the start below is not refused.
        return state.start(libraryId);
      }
      default:
        return undefined;
    }
  };
  return createPortal(
    <div className="modal-backdrop sucai-layer" onMouseDown={(event) => {
      event.stopPropagation();
      if (event.target === event.currentTarget && view.closable) state.close();
    }}>
      <section className="modal sucai-job" role="dialog" aria-modal="true" aria-labelledby="sucai-thumbnail-progress-title">
        <header className="modal-head">
          {view.spinner && <span className="sucai-spinner" aria-hidden="true" />}
          <h2 id="sucai-thumbnail-progress-title">{view.title}</h2>
        </header>
        <div className="modal-body">
          <progress className="sucai-job-bar" max={view.max} value={view.value} aria-label="缩略图进度" />
          <p className="sucai-job-count">{view.countText}</p>
          {view.currentFile && <p className="sucai-job-file" title={view.currentFile}>{view.currentFile}</p>}
          <p>{view.tally}</p>
          <p className="sucai-muted">已完成的缩略图会保留，停止后可以继续补全。</p>
          {view.error && <p className="sucai-job-error" role="alert">{view.error}</p>}
        </div>
        {view.buttons.length > 0 && (
          <footer className="modal-foot">
            {view.buttons.map((label) => (
              <button key={label} type="button" className={`button${label === '继续补全' ? ' primary' : ''}`}
                disabled={label === '正在停止…'} onClick={() => action(label)}>
                {label}
              </button>
            ))}
          </footer>
        )}
      </section>
    </div>,
    document.body,
  );
}
