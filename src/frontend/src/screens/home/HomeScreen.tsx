// The home screen: banner with the website and community links and the environment's readiness,
// the quick-start cards, and the recent AI-editing tasks whose review pages open in the browser.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke, openUrl } from '../../bridge';
import { useFrame } from '../../app/frameContext';
import { Modal } from '../../ui/Modal';
import { EnvironmentDialog } from './EnvironmentDialog';
import { QUICK_CARDS, recentTasksOf, taskTimeText, taskUrl, type RecentTask } from './homeTexts';
import { useEnvironment } from './useEnvironment';
import '../../runtime/runtime.css';
import './home.css';

function websiteLabel(url: string): string {
  return url.replace(/^https?:\/\//, '').replace(/\/+$/, '');
}

function useRecentTasks() {
  const [tasks, setTasks] = useState<RecentTask[]>([]);
  const [loading, setLoading] = useState(false);
  const latest = useRef(0);
  const load = useCallback(async () => {
    const call = ++latest.current;
    setLoading(true);
    let next: RecentTask[] = [];
    try {
      next = recentTasksOf(await invoke('list_recent_workbench_tasks', { limit: 5 }));
    } catch (reason) {
      console.warn('读取最近 AI 剪辑记录失败：', reason);
    }
    if (call !== latest.current) return;
    setTasks(next);
    setLoading(false);
  }, []);
  useEffect(() => {
    void load();
    return () => {
      latest.current += 1;
    };
  }, [load]);
  return { tasks, loading, load };
}

export function HomeScreen() {
  const frame = useFrame();
  const { running, steps, readiness } = useEnvironment();
  const { tasks, loading, load } = useRecentTasks();
  const [dialog, setDialog] = useState<'environment' | 'community' | null>(null);
  const { websiteUrl, communityQrUrl, communityTitle } = frame.appConfig;
  const ready = steps.every((step) => step.status === 'success');

  // An opener failure on a task is not reported.
  const openTask = (task: RecentTask) => {
    openUrl(taskUrl(frame.agentApiPort, task.task_id)).catch(() => {});
  };

  return (
    <div className="home">
      <section className="home-banner">
        <img className="home-banner-image" src="/kanvo-banner.gif" alt="墨岚 Kanvo" />
        <div className="home-banner-side">
          <div className="home-links">
            {websiteUrl && (
              <button type="button" className="home-link" onClick={() => void frame.openUrl(websiteUrl)}>
                {websiteLabel(websiteUrl)}
              </button>
            )}
            {communityQrUrl && (
              <button type="button" className="button home-community" onClick={() => setDialog('community')}>加微信进交流群</button>
            )}
          </div>
          <button type="button" className={`home-pill${ready ? ' is-ready' : ''}`} onClick={() => setDialog('environment')}>
            <span className="home-pill-mark" aria-hidden="true" />
            <span className="home-pill-label">AI 剪辑环境</span>
            <span className="home-pill-text">{readiness}</span>
          </button>
        </div>
      </section>

      <section className="home-section">
        <header className="home-section-head">
          <h2>快速开始</h2>
          <span>选择一个常用流程继续</span>
        </header>
        <div className="home-cards">
          {QUICK_CARDS.map((card) => (
            <button type="button" key={card.target} className="home-card" onClick={() => frame.navigate(card.target)}>
              <span className="home-card-title">{card.title}</span>
              <span className="home-card-text">{card.description}</span>
            </button>
          ))}
        </div>
      </section>

      <section className="home-section">
        <header className="home-section-head">
          <h2>AI 剪辑记录</h2>
          <button type="button" className={`home-refresh${loading ? ' is-loading' : ''}`} title={loading ? '刷新中' : '刷新'}
            aria-label={loading ? '刷新中' : '刷新最近记录'} onClick={() => void load()}>
            ⟳
          </button>
        </header>
        <ul className="home-tasks">
          {tasks.map((task) => (
            <li key={task.task_id} className="home-task">
              <span className="home-task-title" title={task.title}>{task.title}</span>
              <span className="home-task-time">{taskTimeText(task.updated_at)}</span>
              <button type="button" className="button home-task-open" onClick={() => openTask(task)}>打开</button>
            </li>
          ))}
          {tasks.length === 0 && <li className="home-task is-empty">暂无 AI 剪辑记录</li>}
        </ul>
      </section>

      {dialog === 'environment' && <EnvironmentDialog running={running} steps={steps} onClose={() => setDialog(null)} />}
      {dialog === 'community' && (
        <Modal title={communityTitle || '加微信进交流群'} onClose={() => setDialog(null)} className="home-community-dialog">
          <p className="home-community-line">扫码添加微信，加入交流群</p>
          <img className="home-community-qr" src={communityQrUrl} alt={communityTitle || '交流群'} />
        </Modal>
      )}
    </div>
  );
}
