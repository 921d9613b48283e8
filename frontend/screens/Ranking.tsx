// Leaderboard: the community's best by hours, money, vehicles or level.
import { RefreshCw, Trophy } from 'lucide-preact';
import { useEffect, useState } from 'preact/hooks';
import { fetchLeaderboard, type LeaderboardMetric, type LeaderboardResult } from '../service/api';
import type { LeaderboardRow } from '../service/records';
import { textOf } from '../shell/format';
import { useLatest } from '../shell/screen-hooks';
import { LEADERBOARD_METRICS, formatLeaderboardValue, podiumColour } from './ranking-logic';
import '../styles/screens.css';
import '../styles/ranking.css';

function Row({ row, metric }: { row: LeaderboardRow; metric: LeaderboardMetric }) {
  const colour = podiumColour(row.rank);
  return (
    <div class={colour ? 'rank-row card podium' : 'rank-row card'}>
      {colour ? (
        <span class="rank-pos" style={{ color: colour }}>
          <span class="rank-dot">●</span>
          {row.rank}
        </span>
      ) : (
        <span class="rank-pos">{textOf(row.rank)}</span>
      )}
      <span class="rank-name">{textOf(row.name)}</span>
      <span class="rank-val">{formatLeaderboardValue(metric, row.value)}</span>
    </div>
  );
}

export function Ranking() {
  const [metric, setMetric] = useState<LeaderboardMetric>('hours');
  // The answer with the metric it was asked for.
  const [rows, setRows] = useState<{ metric: LeaderboardMetric; result: LeaderboardResult } | null>(null);
  const [busy, setBusy] = useState(false);
  const [reloads, setReloads] = useState(0);
  const begin = useLatest();

  // A newer request (another metric, a refresh) overtakes the one before it:
  // the older answer, whenever it arrives, is dropped.
  useEffect(() => {
    const current = begin();
    setBusy(true);
    setRows(null);
    fetchLeaderboard(metric).then((r) => {
      if (!current()) return;
      setRows({ metric, result: r });
      setBusy(false);
    });
  }, [metric, reloads, begin]);

  const reload = () => {
    if (!busy) setReloads((n) => n + 1);
  };

  // Until the chosen metric's answer arrives, the rows of another are not shown.
  const shown = rows !== null && rows.metric === metric ? rows : null;

  let body;
  if (shown === null) {
    body = (
      <div class="hw-loading">
        <span class="spinner-sm" /> Cargando ranking…
      </div>
    );
  } else if (!shown.result.available) {
    body = (
      <div class="city-empty card">
        <Trophy size={30} />
        <div class="city-empty-t">El ranking aún no está disponible</div>
        <p class="muted">Vuelve pronto: aparecerá aquí en cuanto esté listo.</p>
        <button class="mod-btn" onClick={reload}>
          <RefreshCw size={14} /> Reintentar
        </button>
      </div>
    );
  } else {
    const list = shown.result.rows.filter((r) => typeof r === 'object' && r !== null);
    body =
      list.length === 0 ? (
        <p class="rank-none muted">Todavía no hay datos suficientes para este ranking.</p>
      ) : (
        <div class="rank-list">
          {list.map((row, i) => (
            <Row key={i} row={row} metric={shown.metric} />
          ))}
        </div>
      );
  }

  return (
    <div class="panel rank-panel">
      <h2>
        <Trophy size={22} color="var(--gold)" /> Tabla de líderes
      </h2>
      <p class="muted">Los mejores ciudadanos de Tolvanique. ¿Estás en el top?</p>
      <div class="rank-tabs">
        {LEADERBOARD_METRICS.map(({ id, label, icon: Icon }) => (
          <button
            key={id}
            class={id === metric ? 'rank-tab on' : 'rank-tab'}
            onClick={() => {
              if (id !== metric) setMetric(id);
            }}
          >
            <Icon size={15} /> {label}
          </button>
        ))}
        <button class="rank-refresh icon-btn" title="Actualizar" aria-label="Actualizar" disabled={busy} onClick={reload}>
          <RefreshCw size={14} class={busy ? 'spin' : undefined} />
        </button>
      </div>
      {body}
      <p class="rank-foot">Se actualiza con lo que pasa en la ciudad. Solo lectura.</p>
    </div>
  );
}
