function run = selection_setup(fn, X, problem, opts)
% SELECTION_SETUP  The half-samples of stability selection and what its steps share.
%
%   RUN = SELECTION_SETUP(FN, X, PROBLEM, OPTS) draws opts.Subsamples
%   half-samples of every layer of the data X: floor(n_k/2) rows without
%   replacement, by SELECTION_STREAM from opts.Seed, in increasing order. A
%   half-sample in which a variable takes a single value cannot be fitted
%   (its variance is zero): FN:constantInHalfSample names it. RUN holds the
%   rows, the half-samples' data (subsets), the sizes, beta, whether steps
%   stop early, the scale of the weights (mean(w) of the full data), the
%   options of the half-sample fits and of the full data's, the count
%   of half-sample fits made, and where they are small the half-samples'
%   problems (problems; bounds keeps their screening bounds).
  K = problem.K;
  nk = problem.nk;
  B = opts.Subsamples;
  state = mod(opts.Seed, 2147483646) + 1;
  rows = cell(B, K);
  for b = 1:B
    for k = 1:K
      [order, state] = selection_stream(nk(k), state);
      rows{b, k} = sort(order(1:floor(nk(k) / 2)));
    end
  end
  subsets = cell(1, B);
  for b = 1:B
    subsets{b} = arrayfun(@(k) X{k}(rows{b, k}, :), 1:K, 'UniformOutput', false);
    for k = 1:K
      Y = subsets{b}{k};
      if ~isnumeric(Y)
        continue;   % a table: prepare_problem reads it and names its faults
      end
      flat = find(all(bsxfun(@eq, Y, Y(1, :)) | isnan(Y), 1), 1);
      if ~isempty(flat)
        error([fn ':constantInHalfSample'], ['variable %s takes a single value in half-sample %d of ' ...
               '%s (%d of its %d rows), so that half-sample cannot be fitted: stability ' ...
               'selection needs every variable to vary in every half-sample. Pass another ''Seed'', ' ...
               'more rows, or ''Criterion'', ''ebic''.'], problem.variableNames{flat}, b, ...
              problem.layerNames{k}, numel(rows{b, k}), nk(k));
      end
    end
  end
  solveOpts = opts;
  solveOpts.Verbose = false;
  solveOpts.Parallel = 1;
  % The half-samples are read only for which entries are non-zero (and
  % differ), which settles before the last digits of the objective.
  opts.Tolerance = opts.SubsampleTolerance;
  opts.Verbose = false;
  opts.LowMemory = true;
  % Local workers fit their half-samples at the same time, in one memory.
  opts.concurrentFits = 1;
  if isnumeric(opts.Parallel)
    opts.concurrentFits = max(1, min(opts.Parallel, B));
  end
  % The half-samples' problems made once, where they take little memory
  % (each is its rows' data); else each fit makes its own.
  problems = {};
  bytes = B * sum(floor(nk / 2)) * problem.p * 8;
  if bytes <= 2^28
    problems = cell(1, B);
    for b = 1:B
      o = opts;
      o.Parallel = 1;
      [problems{b}, o] = prepare_problem(fn, subsets{b}, o);
      problems{b}.opts = o;
    end
  end
  run = struct('fn', fn, 'subsets', {subsets}, 'rows', {rows}, 'B', B, 'K', K, 'p', problem.p, ...
               'pairs', instability_pairs(problem.p, opts.StarsVariables), 'beta', opts.StarsBeta, 'level', 0.05, ...
               'early', opts.EarlyStop, 'scale', mean(problem.w), 'opts', opts, ...
               'solveOpts', solveOpts, 'fits', 0, 'progress', [], 'problems', {problems}, ...
               'bounds', {repmat({struct()}, 1, B)}, ...
               'layerPairs', selection_layer_pairs(problem.penalty.fusion, K));
end

function pairs = instability_pairs(p, m)
  % The instability's denominator per layer (or pair of layers): StARS's
  % p*(p-1)/2 possible pairs up to m variables. Beyond, p*(m-1)/2: a mean
  % over all pairs lets each half-sample keep about p/75 edges per variable
  % that no other selects at beta 0.05, so the choice would grow denser
  % with p while the graphs of real data do not.
  pairs = p * (min(p, m) - 1) / 2;
end
