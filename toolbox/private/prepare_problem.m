function [problem, opts] = prepare_problem(fn, data, opts)
% PREPARE_PROBLEM  Checked options and the covariance stack of a solve.
%
%   [PROBLEM, OPTS] = PREPARE_PROBLEM(FN, DATA, OPTS) checks the options that
%   fused_precision and its path share (SampleSizes, Weights, Standardize,
%   Method, Tolerance, MaxIterations, Parallel, Screening, Verbose,
%   VariableNames, LayerNames, Missing), turns
%   flags into logicals, fills in the default MaxIterations of the Method,
%   and returns PROBLEM with fields S (standardised when asked; [] with
%   LowMemory data, which are kept instead in X, centred and standardised,
%   with their variances in d), nk, w,
%   scale (p-by-K standard deviations, or ones), form ('data' or
%   'covariance'), p, K and unit, the power of two the solve divides S by
%   (see SOLVE_FUSED), variableNames, layerNames and missing (NaN values
%   per layer), and penalty, the checked 'Fusion', 'PenalizeDiagonal' and
%   'PenaltyWeights' (READ_PENALTY; plain is true for the default chain with
%   neither). Errors are FN:<mnemonic>.

  opts.Standardize = read_flag(fn, opts.Standardize, 'Standardize');
  opts.Screening = read_flag(fn, opts.Screening, 'Screening');
  opts.Verbose = read_flag(fn, opts.Verbose, 'Verbose');
  tol = opts.Tolerance;
  if ~isnumeric(tol) || ~isreal(tol) || ~isscalar(tol) || ~(tol > 0 && tol < 1)
    error([fn ':badOption'], 'Tolerance must be a number in (0, 1), such as 1e-6; got %s.', describe(tol));
  end
  method = opts.Method;
  if ~ischar(method) || ~any(strcmpi(method, {'newton', 'admm'}))
    error([fn ':badOption'], 'Method must be ''newton'' or ''admm''; got %s.', describe(method));
  end
  opts.Method = lower(method);
  maxIter = opts.MaxIterations;
  % ADMM, also where it takes over from a stalled Newton solve, gets the
  % caller's limit or its own default.
  admmMaxIter = 10000;
  if ~isempty(maxIter)
    admmMaxIter = maxIter;
  end
  if isempty(maxIter)
    % A Newton step does far more than an ADMM step, so it needs far fewer.
    maxIter = 200;
    if strcmp(opts.Method, 'admm')
      maxIter = 10000;
    end
  end
  if ~isnumeric(maxIter) || ~isreal(maxIter) || ~isscalar(maxIter) || ~(maxIter >= 1) || ...
     maxIter ~= round(maxIter) || ~isfinite(maxIter)
    error([fn ':badOption'], ['MaxIterations must be a finite whole number of at least 1, such as ' ...
           '200; got %s. Pass a fit back as ''Start'' to continue a solve.'], describe(maxIter));
  end
  opts.MaxIterations = double(maxIter);
  workers = opts.Parallel;
  cluster = isa(workers, 'pconnections');
  if cluster
    if ~strcmp(opts.Method, 'newton')
      error([fn ':badOption'], ['Parallel given as cluster connections runs the Newton method on the ' ...
             'servers; pass ''Method'', ''newton'' (the default) with it.']);
    end
  elseif ~isnumeric(workers) || ~isreal(workers) || ~isscalar(workers) || ~(workers >= 1) || ...
         workers ~= round(workers) || workers > 1024
    error([fn ':badOption'], ['Parallel must be the number of workers, a whole number from 1 (serial) ' ...
           'to 1024, such as 4, or in Octave the connections that pconnect returns; got %s.'], ...
          describe(workers));
  else
    opts.Parallel = double(workers);
  end

  % Names and missing values (issue 19): tables give their variable names.
  missingMode = opts.Missing;
  if ~ischar(missingMode) || ~any(strcmpi(missingMode, {'error', 'pairwise'}))
    error([fn ':badOption'], 'Missing must be ''error'' or ''pairwise''; got %s.', describe(missingMode));
  end
  opts.Missing = lower(missingMode);
  [data, tableNames] = table_data(fn, data);
  if isempty(opts.VariableNames)
    opts.VariableNames = tableNames;
  end
  lowMemory = opts.LowMemory;
  if ~isempty(lowMemory)
    lowMemory = read_flag(fn, lowMemory, 'LowMemory');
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
  if ~penalty.plain && strcmp(opts.Method, 'admm')
    error([fn ':badOption'], ['''Method'', ''admm'' solves only the default penalty (''Fusion'', ' ...
           '''chain'', no ''PenalizeDiagonal'' or ''PenaltyWeights''); pass ''Method'', ''newton'' ' ...
           '(the default) with these options.']);
  end
  opts.Fusion = penalty.fusion;
  opts.PenalizeDiagonal = penalty.penalizeDiagonal;
  problem = struct('S', S, 'nk', nk, 'w', w, 'scale', scale, 'form', form, 'p', p, 'K', K, ...
                   'unit', unit, 'admmMaxIter', double(admmMaxIter), 'cluster', cluster);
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

function v = read_flag(fn, v, name)
  if ~(islogical(v) || isnumeric(v)) || ~isscalar(v) || ~(v == 0 || v == 1)
    error([fn ':badOption'], '%s must be true or false; got %s.', name, describe(v));
  end
  v = logical(v);
end
