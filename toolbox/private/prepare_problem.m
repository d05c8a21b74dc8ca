function [problem, opts] = prepare_problem(fn, data, opts)
% PREPARE_PROBLEM  Checked options and the covariance stack of a solve.
%
%   [PROBLEM, OPTS] = PREPARE_PROBLEM(FN, DATA, OPTS) checks the options that
%   fused_precision and its path share (SampleSizes, Weights, Standardize,
%   Method, Tolerance, MaxIterations, Parallel, Screening, Verbose,
%   VariableNames, LayerNames, Missing), turns
%   flags into logicals, fills in the default MaxIterations,
%   and returns PROBLEM with fields S (standardised when asked; [] with
%   LowMemory data, which are kept instead in X, centred and standardised,
%   with their variances in d), nk, w,
%   scale (p-by-K standard deviations, or ones), form ('data' or
%   'covariance'), p, K and unit, the power of two the solve divides S by
%   (see SOLVE_FUSED), variableNames, layerNames and missing (NaN values
%   per layer), and penalty, the checked 'Fusion', 'PenalizeDiagonal' and
%   'PenaltyWeights' (READ_PENALTY; plain is true for the default chain with
%   neither). Errors are FN:<mnemonic>.

  for name = {'Standardize', 'Screening', 'Verbose'}
    opts.(name{1}) = check_value(fn, name{1}, opts.(name{1}), 'flag');
  end
  opts.Tolerance = check_value(fn, 'Tolerance', opts.Tolerance, 'number', 0, 1, '()', '1e-6');
  opts.Method = check_value(fn, 'Method', opts.Method, 'choice', {'newton', 'admm'});
  if strcmp(opts.Method, 'admm')
    warning([fn ':admmRetired'], ['''Method'', ''admm'' is solved by the proximal Newton method now: ' ...
             'it certifies the same residual and duality gap, faster, for every penalty. Leave ' ...
             '''Method'' out to silence this warning.']);
    opts.Method = 'newton';
  end
  maxIter = opts.MaxIterations;
  if isempty(maxIter)
    maxIter = 200;
  end
  opts.MaxIterations = check_value(fn, 'MaxIterations', maxIter, 'whole', 1, Inf, '200');
  workers = opts.Parallel;
  cluster = isa(workers, 'pconnections');
  if ~cluster
    opts.Parallel = check_value(fn, 'Parallel', workers, 'whole', 1, 1024, ...
                                '4 (1 is serial), or in Octave the connections that pconnect returns');
  end

  % Names and missing values (issue 19): tables give their variable names.
  opts.Missing = check_value(fn, 'Missing', opts.Missing, 'choice', {'error', 'pairwise'});
  [data, tableNames] = table_data(fn, data);
  if isempty(opts.VariableNames)
    opts.VariableNames = tableNames;
  end
  lowMemory = opts.LowMemory;
  if ~isempty(lowMemory)
    lowMemory = check_value(fn, 'LowMemory', lowMemory, 'flag');
  end
  % Data are never made into the whole covariance stack (but for pairwise
  % missing values): screening reads them tile by tile, and each block
  % forms its own covariances.
  [S, nk, form, missing, X, d] = covariance_stack(fn, data, opts.SampleSizes, opts.Missing, true);
  K = numel(nk);
  p = size(d, 1);
  if isempty(lowMemory)
    % Auto: the sparse form of Theta where the dense one grows large.
    lowMemory = p > 2000;
  end
  opts.LowMemory = lowMemory;
  variableNames = read_names(fn, opts.VariableNames, p, 'VariableNames', 'V');
  layerNames = read_names(fn, opts.LayerNames, K, 'LayerNames', 'layer ');
  w = read_weights(fn, opts.Weights, nk);
  scale = ones(p, K);
  if opts.Standardize
    for k = 1:K
      scale(:, k) = sqrt(d(:, k));
      if isempty(X)
        Sk = S(:, :, k) ./ (scale(:, k) * scale(:, k).');
        Sk = (Sk + Sk.') / 2;
        Sk(1:p + 1:end) = 1;
        S(:, :, k) = Sk;
      else
        X{k} = bsxfun(@rdivide, X{k}, scale(:, k).');
      end
    end
    d = ones(p, K);
  end
  % The solve's unit: the power of four nearest the geometric mean of the
  % variances (see SOLVE_FUSED). A power of four, so that Cholesky factors
  % scale by a power of two too, and a fit's bits do not depend on it.
  unit = pow2(2 * round(mean(log2(d(:))) / 2));
  penalty = read_penalty(fn, opts, p, K);
  opts.Fusion = penalty.fusion;
  opts.PenalizeDiagonal = penalty.penalizeDiagonal;
  problem = struct('S', S, 'nk', nk, 'w', w, 'scale', scale, 'form', form, 'p', p, 'K', K, ...
                   'unit', unit, 'cluster', cluster);
  problem.d = d;
  problem.X = X;
  problem.lowMemory = lowMemory;
  problem.variableNames = variableNames;
  problem.layerNames = layerNames;
  problem.missing = missing;
  problem.penalty = penalty;
end

function w = read_weights(fn, weights, nk)
  K = numel(nk);
  if ischar(weights) && strcmpi(weights, 'samples')
    w = nk;
  elseif ischar(weights) && strcmpi(weights, 'equal')
    w = ones(1, K);
  elseif ischar(weights) && strcmpi(weights, 'sqrt')
    % The penalty per sample of layer k is then lambda1/sqrt(n_k), the rate
    % at which a layer's noise shrinks: small layers are not left empty.
    w = sqrt(nk);
  elseif isnumeric(weights) && isreal(weights) && isvector(weights) && numel(weights) == K && ...
         all(weights > 0) && all(isfinite(weights))
    w = double(reshape(weights, 1, K));
  else
    error([fn ':badWeights'], ['Weights must be ''samples'', ''sqrt'', ''equal'' or %d positive finite ' ...
           'numbers, one per layer; got %s.'], K, describe(weights));
  end
end
