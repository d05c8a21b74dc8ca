function out = selection_point(in, fn, opts, threads, mode)
% SELECTION_POINT  One half-sample's fit at one grid point, reduced to what a selector reads.
%
%   OUT = SELECTION_POINT(IN, FN, OPTS, THREADS) builds the problem of the
%   rows IN.X (one matrix per layer) with the path's checked OPTS, scales the
%   weights (IN.lambda1, IN.lambda2) by mean(w)/IN.scale so that the penalty
%   per sample is the full data's (the weights w shrink with the rows), and
%   fits it from IN.start (a previous OUT.start, or []). IN.problem, when
%   not empty, is that problem made already (SELECTION_SETUP). IN.lambda2 = Inf is
%   the fit of the layers fused into one: the pooled graphical lasso
%   (FUSED_FIT's). THREADS > 0 sets the BLAS threads (on a worker).
%
%   OUT.edges{k} lists the edges of layer k (linear indices i > j into a
%   p-by-p layer), OUT.changes{t} the pairs that change between the t-th
%   pair of layers the penalty compares (SELECTION_LAYER_PAIRS: consecutive
%   layers for 'chain', every pair for 'all' and 'group'; a change is a
%   value that differs, for 'group' an edge in one layer and not the
%   other); OUT.start is the fit in its sparse form (what the next
%   point starts from), with OUT.start.layers 1 for a pooled fit of one
%   layer; OUT.converged, OUT.iterations and OUT.seconds as the fit's.
%
%   For a cluster, whose servers run only public functions: MODE 'call'
%   returns the same fit as a call of FUSED_PRECISION (fields data, lambda1,
%   lambda2, options, pooled, K), and MODE 'reduce' turns IN.fit, that
%   call's result, into OUT (IN.call the call).
  if nargin < 5
    mode = 'fit';
  end
  if threads > 0
    if exist('OCTAVE_VERSION', 'builtin')
      blasthreads(threads);
    else
      maxNumCompThreads(threads);
    end
  end
  if strcmp(mode, 'reduce')
    out = reduce(in.fit, in.call.pooled, in.call.K, in.call.fusion, 0);
    return;
  end
  started = tic;
  opts.Parallel = 1;
  opts.Verbose = false;
  opts.LowMemory = true;
  if isfield(in, 'problem') && ~isempty(in.problem)
    problem = in.problem;
    opts = in.problem.opts;
  else
    [problem, opts] = prepare_problem(fn, in.X, opts);
  end
  K = problem.K;
  factor = mean(problem.w) / in.scale;
  start = in.start;
  pooled = false;
  if ~isinf(in.lambda2) && ~isempty(start) && start.layers < K
    % From a pooled fit: every layer starts from it.
    start.Theta = repmat(start.Theta, 1, K);
  end
  if strcmp(mode, 'call')
    out = public_call(problem, opts, in, factor, start);
    return;
  end
  if isinf(in.lambda2)
    [fit, pooled] = fused_fit(fn, problem, in.lambda1 * factor, opts, start, true);
  else
    fit = solve_fused(fn, problem, in.lambda1 * factor, in.lambda2 * factor, opts, start);
  end
  out = reduce(fit, pooled, K, problem.penalty.fusion, toc(started));
end

function out = reduce(fit, pooled, K, fusion, seconds)
  layers = fit.Theta;
  if ~iscell(layers)
    layers = arrayfun(@(k) sparse(layers(:, :, k)), 1:size(layers, 3), 'UniformOutput', false);
  end
  pairs = selection_layer_pairs(fusion, K);
  if pooled
    low = find(tril(layers{1}, -1));
    out.edges = repmat({low}, 1, K);
    out.changes = repmat({zeros(0, 1)}, 1, size(pairs, 2));
  else
    out.edges = cellfun(@(T) find(tril(T, -1)), layers, 'UniformOutput', false);
    out.changes = cell(1, size(pairs, 2));
    for t = 1:size(pairs, 2)
      [a, b] = deal(layers{pairs(1, t)}, layers{pairs(2, t)});
      if ~fusion_kind(fusion).values   % shared supports: a change is an edge in one only
        out.changes{t} = find(tril(xor(a ~= 0, b ~= 0), -1));
      else
        out.changes{t} = find(tril(b - a, -1));
      end
    end
  end
  out.start = struct('Theta', {layers}, 'layers', numel(layers));
  out.converged = fit.converged;
  out.iterations = fit.iterations;
  out.seconds = seconds;
end

function call = public_call(problem, opts, in, factor, start)
  % The FUSED_PRECISION call whose fit is this point's: the weights as
  % numbers (what 'Weights' made of the rows), every option the solve reads.
  K = problem.K;
  l1 = in.lambda1 * factor;
  l2 = in.lambda2 * factor;
  data = in.X;
  o = opts;
  pooled = isinf(l2) && K > 1;
  if pooled
    [data, o, multiplier] = pooled_data(problem, opts);
    l1 = multiplier * l1;
    l2 = 0;
  else
    o.Weights = problem.w;
  end
  options = {'Weights', o.Weights, 'Standardize', o.Standardize, 'Tolerance', o.Tolerance, ...
             'Method', o.Method, 'MaxIterations', o.MaxIterations, 'Screening', o.Screening, ...
             'LowMemory', true, 'Fusion', o.Fusion, 'PenalizeDiagonal', o.PenalizeDiagonal, ...
             'PenaltyWeights', o.PenaltyWeights, 'Missing', o.Missing, 'SampleSizes', o.SampleSizes};
  if ~isempty(start)
    options = [options, {'Start', rmfield(start, 'layers')}];
  end
  call = struct('data', {data}, 'lambda1', l1, 'lambda2', l2, 'options', {options}, 'pooled', pooled, 'K', K, ...
                'fusion', problem.penalty.fusion);
end
