function out = selection_sweep(share, fn, opts, threads, ctrl)
% SELECTION_SWEEP  Half-samples walked down a grid together, stopping where the instability crosses beta.
%
%   OUT = SELECTION_SWEEP(SHARE, FN, OPTS, THREADS, CTRL) fits the
%   half-samples SHARE.members (their problems or data in SHARE.inputs, their
%   starts in SHARE.starts) at the points (CTRL.lambda1(i), CTRL.lambda2(i))
%   in turn, each from its own fit at the point before (SELECTION_POINT),
%   and after every point measures the instability of all CTRL.B
%   half-samples (SELECTION_INSTABILITY of CTRL.field over CTRL.items).
%   The choice is the last point whose running maximum stays at most
%   CTRL.beta (the first point when none does); once the maximum is over
%   beta no later point can be chosen, and with CTRL.early the walk stops
%   there. CTRL.segments(s) ends segment s of the points: a segment after
%   the first (the lambda1 grid's extensions) is walked only while nothing
%   has crossed. SHARE.known (at, outs, starts) stands in for the fits at
%   point known.at.
%
%   Within a point the fits stop as soon as the ones made show the point is
%   over beta whatever the rest select (the lower bound of
%   SELECTION_INSTABILITY). On one process (CTRL.folder empty) SHARE holds
%   every half-sample. On parallel workers each call holds a share; every
%   worker writes each fit's selections to CTRL.folder as it is made, so
%   that any worker can show the point over beta from all the fits made so
%   far and tell the others to stop after the fit they are making; after
%   each point every worker writes its half-samples' selections there and
%   reads the others', so that all measure the same instability and stop
%   together without returning in between (a worker idle between jobs
%   would meet a Ctrl-C outside its job). A worker that ends, or a session
%   that goes, stops the others with FN:workerFailed.
%   THREADS > 0 sets the BLAS threads (on a worker).
%
%   OUT has D (the instability of each point walked; at a point that
%   stopped within itself, the lower bound, which is over beta), choice,
%   outs (the selections of all half-samples at the choice; on workers, the
%   first worker's only), starts (this share's fits at the choice, to go on
%   from), fits (the fits made here) and progress (the clock, from the
%   first worker or the one process), bounds (the screening bounds found)
%   and seconds (of each point).
%
%   The progress line's time left (display only: nothing of it reaches the
%   walk) is estimated again after every fit (TIME_LEFT below).
  if threads > 0
    blas_threads(threads);
  end
  if isempty(ctrl.folder)
    out = walk_points(share, fn, opts, ctrl);
    return;
  end
  % A worker whose walk fails says so to the others, which would wait for
  % its selections for ever (it stays alive, waiting for a next job).
  try
    out = walk_points(share, fn, opts, ctrl);
  catch err
    write_file(ctrl.folder, sprintf('w%03d.failed', ctrl.worker), err.message);
    rethrow(err);
  end
end

function out = walk_points(share, fn, opts, ctrl)
  members = share.members;
  M = numel(members);
  parallel = ~isempty(ctrl.folder);
  if parallel
    write_file(ctrl.folder, sprintf('w%03d.pid', ctrl.worker), getpid());
  end
  speaks = ctrl.worker == 1;
  clock = ctrl.progress;
  starts = share.starts;
  n = numel(ctrl.lambda1);
  out = struct('D', zeros(1, 0), 'choice', 1, 'outs', {{}}, 'starts', {{}}, 'fits', 0, 'progress', [], ...
               'seconds', []);
  peak = 0;
  seconds = [];
  pace = pace_of(share, ctrl, M);
  for i = 1:n
    if i > ctrl.segments(1) && any(i == ctrl.segments(1:end - 1) + 1) && peak > ctrl.beta
      break;   % no extension once something has crossed
    end
    started = tic;
    label = ctrl.labels{i};
    stopped = false;
    if ~isempty(share.known) && i == share.known.at
      outs = share.known.outs;
      newStarts = share.known.starts;
    else
      [outs, share, stopped, made, clock] = fit_members(share, fn, opts, ctrl, i, starts, clock, speaks, ...
                                                        pace, started);
      out.fits = out.fits + made;
      newStarts = cell(1, M);
      if ~stopped
        newStarts = cellfun(@(o) o.start, outs, 'UniformOutput', false);
      end
    end
    lists = cellfun(@(o) strip(o), outs, 'UniformOutput', false);
    if parallel
      lists = exchange(fn, ctrl, i, lists);
      % A worker that showed the point over beta left fits out: all stop.
      stopped = stopped || any(cellfun(@isempty, lists));
    end
    [D, low] = selection_instability(lists, ctrl.field, ctrl.items, ctrl.p, ctrl.B);
    if stopped
      D = low;
    end
    out.D(i) = D;
    seconds(i) = toc(started); %#ok<AGROW>
    if speaks
      pace.D = out.D;
      if i ~= pace.knownAt
        pace.seconds(end + 1) = seconds(i);
      end
      left = 0;
      if (max(peak, D) <= ctrl.beta || ~ctrl.early) && ~stopped
        left = time_left(pace, i + 1, 0, 0, NaN);
      end
      clock = path_progress('point', clock, seconds(i), sprintf('%s: instability %.3g (bound %g)', ...
                                                                label, D, ctrl.beta), left);
      record(ctrl, i, D, out.fits * ctrl.workers);
    end
    if stopped
      break;
    end
    starts = newStarts;
    peak = max(peak, D);
    if peak <= ctrl.beta || i == 1
      out.choice = i;
      out.starts = starts;
      if speaks
        out.outs = lists;
      end
    end
    if peak > ctrl.beta && ctrl.early
      break;
    end
  end
  out.progress = clock;
  out.bounds = share.bounds;
  out.seconds = seconds;
end

function [outs, share, stopped, made, clock] = fit_members(share, fn, opts, ctrl, i, starts, clock, speaks, ...
                                                    pace, started)
  % This share's half-samples at point i: here one after another (stopping
  % once the point is surely over beta), on the cluster's servers, or in
  % MATLAB's parfor. A half-sample whose lambda1 is at or above its own
  % screening bound has no edge and is not fitted (the next point starts
  % cold).
  M = numel(share.members);
  outs = cell(1, M);
  stopped = false;
  made = 0;
  todo = true(1, M);
  for m = 1:M
    [m1, share] = screening_bound(share, m, ctrl.lambda2(i), ctrl.scale);
    if ctrl.lambda1(i) >= m1
      outs{m} = struct('edges', {repmat({zeros(0, 1)}, 1, ctrl.K)}, ...
                       'changes', {repmat({zeros(0, 1)}, 1, ctrl.K - 1)}, 'start', [], ...
                       'converged', true, 'iterations', 0, 'seconds', 0);
      todo(m) = false;
    end
  end
  inputs = cell(1, M);
  for m = find(todo)
    inputs{m} = struct('X', {share.inputs{m}.X}, 'problem', share.inputs{m}.problem, ...
                       'lambda1', ctrl.lambda1(i), 'lambda2', ctrl.lambda2(i), 'scale', ctrl.scale, ...
                       'start', starts{m});
  end
  if isa(ctrl.remote, 'pconnections')
    outs(todo) = on_cluster(fn, inputs(todo), opts, ctrl.remote, share.members(todo));
    made = nnz(todo);
    return;
  end
  if ctrl.remote > 1
    picked = inputs(todo);
    fitted = cell(size(picked));
    parfor (m = 1:numel(picked), ctrl.remote)
      fitted{m} = selection_point(picked{m}, fn, opts, 0);
    end
    outs(todo) = fitted;
    made = nnz(todo);
    return;
  end
  seen = cell(1, ctrl.B);   % on workers, every worker's fits at this point
  for m = find(todo)
    outs{m} = selection_point(inputs{m}, fn, opts, 0);
    made = made + 1;
    if ctrl.early && i > 1
      if isempty(ctrl.folder)
        if any(todo(m + 1:end))
          [~, low] = selection_instability(outs, ctrl.field, ctrl.items, ctrl.p, ctrl.B);
          if low > ctrl.beta
            stopped = true;
            return;
          end
        end
      else
        b = share.members(m);
        write_file(ctrl.folder, sprintf('f%05d_h%03d.bin', i, b), strip(outs{m}));
        if any(todo(m + 1:end))
          [over, seen] = shown_over(ctrl, i, seen, outs, share.members);
          if over
            stopped = true;
            return;
          end
        end
      end
    end
    if speaks
      % Worked out only when the line is shown.
      clock = path_progress('tick', clock, m / M, ctrl.labels{i}, ...
                            @() time_left(pace, i, m, toc(started), share_instability(outs, ctrl)));
    end
  end
end

function [over, seen] = shown_over(ctrl, i, seen, outs, members)
  % Whether point i is over beta whatever the fits not yet made select:
  % another worker has said so, or all the fits made so far (this share's
  % and those the others wrote) show it. Then it says so to the others.
  stop = fullfile(ctrl.folder, sprintf('s%05d.stop', i));
  over = exist(stop, 'file') == 2;
  if over
    return;
  end
  for b = 1:ctrl.B
    name = fullfile(ctrl.folder, sprintf('f%05d_h%03d.bin', i, b));
    if isempty(seen{b}) && exist(name, 'file') == 2
      data = load(name);
      seen{b} = data.value;
    end
  end
  fitted = ~cellfun(@isempty, outs);
  seen(members(fitted)) = cellfun(@(o) strip(o), outs(fitted), 'UniformOutput', false);
  [~, low] = selection_instability(seen, ctrl.field, ctrl.items, ctrl.p, ctrl.B);
  over = low > ctrl.beta;
  if over
    write_file(ctrl.folder, sprintf('s%05d.stop', i), true);
  end
end

function pace = pace_of(share, ctrl, M)
  % What the estimate of the time left knows of the walk: the points'
  % instabilities and the seconds of those fitted here (a known point costs
  % nothing), and the instability at the known point, which the walk will
  % meet (step C meets step B's choice, near where it crosses).
  pace = struct('beta', ctrl.beta, 'n', numel(ctrl.lambda1), 'M', M, 'early', ctrl.early, ...
                'partial', ctrl.early, 'shared', ~isempty(ctrl.folder), 'D', zeros(1, 0), ...
                'seconds', zeros(1, 0), ...
                'knownAt', 0, 'knownD', NaN);
  if ~isempty(share.known)
    pace.knownAt = share.known.at;
    if ctrl.worker == 1
      pace.knownD = share_instability(share.known.outs, ctrl);
    end
  end
end

function D = share_instability(outs, ctrl)
  % The instability of the fits made so far at a point, as a foresight of
  % the point's own: over a share of m of the half-samples, 2*theta*(1-theta)
  % falls short of it by the factor (m-1)/m on average. NaN below two fits.
  outs = outs(~cellfun(@isempty, outs));
  m = numel(outs);
  D = NaN;
  if m < 2
    return;
  end
  lists = cellfun(@(o) strip(o), outs, 'UniformOutput', false);
  D = selection_instability(lists, ctrl.field, ctrl.items, ctrl.p, m);
  if m < ctrl.B
    D = D * m / (m - 1);
  end
end

function [m, share] = screening_bound(share, member, lambda2, scale)
  % The lambda1 (of the full data's scale) at and above which the
  % half-sample has no edge at lambda2: its own screening bound, kept per
  % lambda2. Only where its problem is made already.
  m = Inf;
  problem = share.inputs{member}.problem;
  if isempty(problem)
    return;
  end
  key = ['l' num2hex(lambda2)];
  if ~isfield(share.bounds{member}, key)
    factor = mean(problem.w) / scale;
    if isinf(lambda2)
      % The pooled fit, at K*lambda1: only the whole vector's sum counts,
      % which screening at the fusion bound tests (every shorter run is
      % covered there).
      bound = path_lambda1_max(problem, fusion_bound(problem, 0, 'chain'));
    else
      bound = path_lambda1_max(problem, lambda2 * factor);
    end
    share.bounds{member}.(key) = bound / factor;
  end
  m = share.bounds{member}.(key);
end

function outs = on_cluster(fn, inputs, opts, connections, which)
  % The servers see only what is on their path: each half-sample goes as a
  % call of FUSED_PRECISION with the options that make it the fit
  % SELECTION_POINT makes here (bit for bit, one BLAS thread each).
  calls = cellfun(@(in) selection_point(in, fn, opts, 0, 'call'), inputs, 'UniformOutput', false);
  job = @(c) {blasthreads(1), fused_precision(c.data, c.lambda1, c.lambda2, c.options{:})};
  raw = cluster_map(fn, connections, job, calls);
  outs = cell(size(inputs));
  for b = 1:numel(inputs)
    if isfield(raw{b}, 'failed')
      error([fn ':clusterFailed'], ['a cluster server failed on half-sample %d: %s. The servers need ' ...
             'the toolbox on their path, for example reval(''pkg load fusedlayers'', connections).'], ...
            which(b), raw{b}.failed.message);
    end
    outs{b} = selection_point(struct('fit', raw{b}{2}, 'call', calls{b}), fn, opts, 0, 'reduce');
  end
end

function t = time_left(pace, i, m, elapsed, Dnow)
  % The seconds the walk has left while at point i, m of its M fits made in
  % ELAPSED s, the instability of those being DNOW (NaN when unknown). The
  % walk ends within the first point over beta: the points to it follow
  % from the growth of the instability (the last point's over the one
  % before, at most 6 a point near beta), and there the fits stop once
  % those made prove the crossing, after about a share beta/D of them (the
  % lower bound of SELECTION_INSTABILITY grows with the fits in proportion
  % to D) but no fewer than 0.4: the crossing point's D is seldom more
  % than 2.5 beta, so a D predicted past that would price it at a fit or
  % two. On workers each one then ends the fit it is making. Each point
  % costs the current one's (from its own fits' times once it has some)
  % times the recent growth of the points' times (1 to 2 a point, at most
  % 4 times the current). NaN until an instability is known to grow from.
  [beta, n, M] = deal(pace.beta, pace.n, pace.M);
  t = NaN;
  if i > n
    t = 0;
    return;
  end
  times = pace.seconds;
  ahead = cost_growth(times);
  if isempty(times)
    if m == 0
      return;
    end
    full = elapsed / m * M;
  elseif m == 0
    full = times(end) * ahead;
  else
    % A point's first fits also carry its setup: until three are made,
    % partly the last point's pace.
    k = max(m, 3);
    full = (elapsed + (k - m) * times(end) * ahead / M) / k * M;
  end
  if ~isempty(times)
    ahead = cost_growth([times, full]);
  end
  if ~pace.early
    t = full * (M - m) / M + sum(min(full * ahead .^ (1:n - i), 4 * full));
    return;
  end
  D = pace.D(1:i - 1);
  if isfinite(Dnow) && Dnow > 0
    D(i) = Dnow;
  end
  last = find(D > 0, 1, 'last');
  if isempty(last)
    return;
  end
  cap = 10;
  if last > 1 && D(last - 1) > 0
    growth = D(last) / D(last - 1);
  else
    % One instability yet: say it crosses a third of the way down the
    % rest of the grid.
    growth = (beta / D(last)) ^ (3 / max(1, n - last));
    cap = max(cap, growth);
  end
  if pace.knownAt > last && isfinite(pace.knownD) && pace.knownD > 0
    growth = (pace.knownD / D(last)) ^ (1 / (pace.knownAt - last));
  end
  if m > 0 && last < i && ~isempty(times) && times(end) > 0
    % A point whose first fit shows it far dearer than the last point
    % (the half-samples' graphs have joined up) is one where the
    % instability grows as fast, before its own fits can show it.
    growth = max(growth, full / times(end));
  end
  Dj = D(last);
  if last < i
    Dj = Dj * step_growth(growth, Dj, beta, cap);
  end
  t = 0;
  cost = full;
  made = m;
  for j = i:n
    if j == pace.knownAt
      if pace.knownD > beta
        return;
      end
      Dj = pace.knownD * step_growth(growth, pace.knownD, beta, cap);
      made = 0;
      cost = min(cost * ahead, 4 * full);
      continue;
    end
    if Dj > beta
      need = M;
      if pace.partial && j > 1
        need = M * min(1, max(0.4, beta / Dj));
        if pace.shared
          % Whoever shows the point over, each worker ends the fit it is
          % making, and the point waits for the last of them.
          need = max(need + 1, made + 1);
        end
      end
      t = t + max(0, need - made) * cost / M;
      return;
    end
    t = t + (M - made) * cost / M;
    made = 0;
    Dj = Dj * step_growth(growth, Dj, beta, cap);
    cost = min(cost * ahead, 4 * full);
  end
end

function g = step_growth(growth, D, beta, cap)
  % The instability's growth to the next point: at least 1.5, at most CAP,
  % and within a tenth of beta at most 6 (2.5 to 9 on the walks measured).
  if D >= beta / 10
    cap = 6;
  end
  g = min(cap, max(1.5, growth));
end

function h = cost_growth(times)
  % The growth of the points' times over the last two steps, 1 to 2 a
  % point; 1.2 before two points are timed after the walk's first. The
  % first is left out: it starts from elsewhere (cold, or step A's fused
  % fits for step B), and its cost says nothing of the later ones' growth.
  h = 1.2;
  times = times(2:end);
  times = times(max(1, end - 2):end);
  if numel(times) >= 2
    if times(1) > 0
      h = min(2, max(1, (times(end) / times(1)) ^ (1 / (numel(times) - 1))));
    else
      h = 2;
    end
  end
end

function o = strip(o)
  % What the others need of a fit: its selections.
  if ~isempty(o)
    o = struct('edges', {o.edges}, 'changes', {o.changes});
  end
end

function record(ctrl, i, D, fits)
  % The finished point, for a Ctrl-C (PATH_PARTIAL): here, or in the
  % folder that the session reads back.
  if isempty(ctrl.folder)
    path_partial('selection', ctrl.step, ctrl.lambda1(i), ctrl.lambda2(i), D, ctrl.fitsBefore + fits);
  else
    fid = fopen(fullfile(ctrl.folder, 'points.txt'), 'a');
    if fid >= 0
      fprintf(fid, '%s %.17g %.17g %.17g %d\n', ctrl.step, ctrl.lambda1(i), ctrl.lambda2(i), D, ...
              ctrl.fitsBefore + fits);
      fclose(fid);
    end
  end
end

function lists = exchange(fn, ctrl, i, mine)
  % Write this worker's selections at point i, wait for every worker's,
  % and return all of them in half-sample order.
  write_file(ctrl.folder, sprintf('p%05d_w%03d.bin', i, ctrl.worker), mine);
  lists = cell(1, ctrl.B);
  waited = tic;
  checked = tic;
  for w = 1:ctrl.workers
    name = fullfile(ctrl.folder, sprintf('p%05d_w%03d.bin', i, w));
    while exist(name, 'file') ~= 2
      pause(0.005);
      if toc(checked) > 1
        check_peers(fn, ctrl, toc(waited));
        checked = tic;
      end
    end
    data = load(name);
    lists(ctrl.shares{w}) = data.value;
  end
end

function check_peers(fn, ctrl, waited)
  % Every worker of the sweep and the session must still be there.
  if getppid() == 1
    error([fn ':workerFailed'], 'the session of this parallel worker ended; the worker stops.');
  end
  for w = 1:ctrl.workers
    failed = fullfile(ctrl.folder, sprintf('w%03d.failed', w));
    if exist(failed, 'file') == 2
      data = load(failed);
      error([fn ':workerFailed'], 'parallel worker %d of the stability selection failed: %s', w, data.value);
    end
    name = fullfile(ctrl.folder, sprintf('w%03d.pid', w));
    if exist(name, 'file') ~= 2
      if waited > 120
        error([fn ':workerFailed'], ['parallel worker %d of the stability selection did not start in ' ...
               '%.0f s; pass ''Parallel'', 1 to fit here.'], w, waited);
      end
      continue;
    end
    data = load(name);
    if ~alive(data.value)
      error([fn ':workerFailed'], ['parallel worker %d of the stability selection ended without its ' ...
             'result; pass ''Parallel'', 1 to fit here.'], w);
    end
  end
end

function tf = alive(pid)
  % Running, and no zombie waiting for its parent.
  fid = fopen(sprintf('/proc/%d/stat', pid), 'r');
  if fid < 0
    tf = false;
    return;
  end
  stat = fgetl(fid);
  fclose(fid);
  state = regexp(stat, '\)\s+(\S)', 'tokens', 'once');
  tf = ischar(stat) && ~isempty(state) && ~any(strcmp(state{1}, {'Z', 'X'}));
end

function write_file(folder, name, value) %#ok<INUSD>
  % Whole or not at all: written aside, then renamed into place. The aside
  % is the writer's own: two workers may say a point is over at once.
  target = fullfile(folder, name);
  aside = sprintf('%s.%d.part', target, getpid());
  save('-binary', aside, 'value');
  rename(aside, target);
end
