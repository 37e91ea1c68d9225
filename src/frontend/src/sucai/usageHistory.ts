// The usage-history clear the root runs for the matching-policy panel: every library's history
// at once. A failure rejects with the command's text.
import { invoke } from '../bridge';
import { countOf, isRecord } from './snapshot';

export async function clearSucaiUsageHistory(): Promise<{ clearedCount: number }> {
  const reply = await invoke('clear_sucai_usage_history', { libraryId: null });
  return { clearedCount: isRecord(reply) ? countOf(reply.deleted_count) : 0 };
}
