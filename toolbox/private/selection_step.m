function [outs, run, bound] = selection_step(run, lambda1, lambda2, starts, label, measure)
% SELECTION_STEP  Every half-sample fitted at one grid point, each from its own start.
%
%   [OUTS, RUN, BOUND] = SELECTION_STEP(RUN, lambda1, lambda2, STARTS, LABEL,
%   MEASURE) fits the half-samples of RUN (SELECTION_SETUP) at (lambda1,
%   lambda2) of the full data's scale, half-sample b from STARTS{b} (its fit
%   at the point before, or []), and returns SELECTION_POINT's result for
%   each. One after another; with 'Parallel', N > 1 on N workers, N
%   half-samples at a time (their BLAS threads shared out as for the path's
%   columns); with the connections of PCONNECT on the cluster's servers,
%   which run FUSED_PRECISION (they need the toolbox on their path). LABEL
%   names the point in the progress line.
%
%   A half-sample whose lambda1 is at or above its own screening bound
%   (PATH_LAMBDA1_MAX) has no edge: it is not fitted (its fit is the
%   diagonal one, and the next point starts cold).
%
%   MEASURE (field 'edges' or 'changes', items, beta) lets the point stop
%   early: once the half-samples fitted so far show that the instability of
%   the point exceeds beta whatever the others select, the rest are not
%   fitted. The instability is sum 2*theta*(1-theta)/items, concave in each
%   theta, so with a of the b fitted selecting an item and r = B - b left,
%   min(f(a), f(a + r)) is the least it can add; BOUND is the sum of those
%   (over items; the exact instability once all are fitted, NaN when not
%   asked). OUTS then holds [] for the half-samples not fitted.
  B = run.B;
  if nargin < 6 || isempty(measure)
    measure = [];
  end
  inputs = cell(1, B);
  empty = false(1, B);
  for b = 1:B
    inputs{b} = struct('X', {run.subsets{b}}, 'lambda1', lambda1, 'lambda2', lambda2, ...
                       'scale', run.scale, 'start', starts{b}, 'problem', []);
    if ~isempty(run.problems)
      inputs{b}.problem = run.problems{b};
      inputs{b}.X = {};
      [m, run] = screening_bound(run, b, lambda2);
      empty(b) = lambda1 >= m;
    end
  end
  workers = run.opts.Parallel;
  fn = run.fn;
  opts = run.opts;
  started = tic;
  outs = cell(1, B);
  for b = find(empty)
    outs{b} = struct('edges', {repmat({zeros(0, 1)}, 1, run.K)}, ...
                     'changes', {repmat({zeros(0, 1)}, 1, run.K - 1)}, 'start', [], ...
                     'converged', true, 'iterations', 0, 'seconds', 0);
  end
  todo = find(~empty);
  if isa(workers, 'pconnections')
    batch = max(1, numel(workers) - 1);
  elseif workers > 1
    batch = workers;
  else
    batch = 1;
  end
  bound = NaN;
  done = 0;
  while ~isempty(todo)
    now = todo(1:min(batch, end));
    todo = todo(numel(now) + 1:end);
    if isa(workers, 'pconnections')
      outs(now) = on_cluster(fn, inputs(now), opts, workers, now);
    elseif workers > 1 && numel(now) > 1
      threads = worker_threads(numel(now));
      work = @selection_point;
      outs(now) = parallel_map(fn, @(in) work(in, fn, opts, threads), inputs(now), numel(now));
    else
      outs{now} = selection_point(inputs{now}, fn, opts, 0);
    end
    done = done + numel(now);
    run.fits = run.fits + numel(now);
    if ~isempty(measure)
      bound = lower_bound(outs, measure, run);
      if bound > measure.beta && ~isempty(todo)
        break;
      end
    end
    run.progress = path_progress('tick', run.progress, (done + nnz(empty)) / B, label);
  end
  run.progress = path_progress('point', run.progress, toc(started), label);
end

function [m, run] = screening_bound(run, b, lambda2)
  % The lambda1 (of the full data's scale) at and above which half-sample
  % b has no edge at lambda2: its own screening bound, per lambda2 kept.
  key = ['l' num2hex(lambda2)];
  if ~isfield(run.bounds{b}, key)
    problem = run.problems{b};
    factor = mean(problem.w) / run.scale;
    if isinf(lambda2)
      % The pooled fit, at K*lambda1: only the whole vector's sum counts,
      % which screening at the fusion bound tests (every shorter run is
      % covered there).
      m = path_lambda1_max(problem, fusion_bound(problem));
    else
      m = path_lambda1_max(problem, lambda2 * factor);
    end
    run.bounds{b}.(key) = m / factor;
  end
  m = run.bounds{b}.(key);
end

function D = lower_bound(outs, measure, run)
  B = run.B;
  fitted = ~cellfun(@isempty, outs);
  left = B - nnz(fitted);
  p = run.p;
  idx = cell(B, 1);
  for b = find(fitted)
    lists = outs{b}.(measure.field);
    for k = 1:numel(lists)
      lists{k} = lists{k}(:) + (k - 1) * p * p;
    end
    idx{b} = vertcat(lists{:}, zeros(0, 1));
  end
  idx = sort(vertcat(idx{:}, zeros(0, 1)));
  D = 0;
  if isempty(idx)
    return;
  end
  ends = [find(diff(idx) ~= 0); numel(idx)];
  a = diff([0; ends]);
  f = @(c) 2 * (c / B) .* (1 - c / B);
  D = sum(min(f(a), f(a + left))) / measure.items;
end

function outs = on_cluster(fn, inputs, opts, connections, which)
  % The servers see only what is on their path: each half-sample goes as a
  % call of FUSED_PRECISION with the options that make it the fit
  % SELECTION_POINT makes here (bit for bit, one BLAS thread each).
  calls = cellfun(@(in) selection_point(in, fn, opts, 0, 'call'), inputs, 'UniformOutput', false);
  job = @(c) {blasthreads(1), fused_precision(c.data, c.lambda1, c.lambda2, c.options{:})};
  raw = netcellfun(connections, job, calls, 'UniformOutput', false, 'VerboseLevel', 0, ...
                   'ErrorHandler', @(e, varargin) struct('failed', e));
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
