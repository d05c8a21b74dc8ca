function [problem, opts] = prepare_problem(fn, data, opts)
% PREPARE_PROBLEM  The problem of a solve: checked options and the data's covariances.
%
%   [PROBLEM, OPTS] = PREPARE_PROBLEM(FN, DATA, OPTS) checks the options that
%   fused_precision and its path share (SampleSizes, Weights, Standardize,
%   Method, Tolerance, MaxIterations, Parallel, Screening, LowMemory,
%   Verbose, VariableNames, LayerNames, Missing, Fusion, PenalizeDiagonal,
%   PenaltyWeights) through CHECK_VALUE, turns flags into logicals and fills
%   in the defaults that depend on the data. Errors are FN:<mnemonic>.
%
%   PROBLEM has the fields
%     S        the p-by-p-by-K covariance stack (standardised when asked),
%              or [] where the data are kept instead (data without missing
%              values): the solve forms each block's covariances from them
%              (BLOCK_COVARIANCE), never the whole stack
%     X        the 1-by-K cell of the kept data, centred (and standardised),
%              or {}
%     d        p-by-K variances (ones when standardised)
%     nk, w    1-by-K sample sizes and weights
%     scale    p-by-K standard deviations used by 'Standardize', or ones
%     form     'data' or 'covariance'
%     p, K     variables and layers
%     unit     the power of four the solve divides S by (see SOLVE_FUSED)
%     cluster  true when 'Parallel' holds cluster connections
%     lowMemory  true for the sparse form of Theta
%     variableNames, layerNames  1-by-p and 1-by-K cellstr
%     missing  1-by-K NaN values per layer
%     penalty  READ_PENALTY's struct (plain for the default chain)
%   Its views (one layer, the fused problem) come from PROBLEM_VIEW, the
%   covariances of a block from BLOCK_COVARIANCE and the stack w_k*S_k from
%   WEIGHTED_STACK.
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
  if isempty(opts.MaxIterations) && isnumeric(opts.MaxIterations)
    % [] asks for the default, as it did when the default depended on the method.
    opts.MaxIterations = option_defaults(fn).MaxIterations;
  end
  opts.MaxIterations = check_value(fn, 'MaxIterations', opts.MaxIterations, 'whole', 1, Inf, '200');
  cluster = isa(opts.Parallel, 'pconnections');
  if ~cluster
    opts.Parallel = check_value(fn, 'Parallel', opts.Parallel, 'whole', 1, 1024, ...
                                '4 (1 is serial), or in Octave the connections that pconnect returns');
  end
  opts.Missing = check_value(fn, 'Missing', opts.Missing, 'choice', {'error', 'pairwise'});
  if ~(isempty(opts.LowMemory) && isnumeric(opts.LowMemory))
    opts.LowMemory = check_value(fn, 'LowMemory', opts.LowMemory, 'flag');
  end

  % Tables give their variable names.
  [data, tableNames] = table_data(fn, data);
  if isempty(opts.VariableNames) && ~isempty(tableNames)
    opts.VariableNames = tableNames;
  end
  % Data are never made into the whole covariance stack (but for pairwise
  % missing values): screening reads them tile by tile, and each block
  % forms its own covariances.
  [S, nk, form, missing, X, d] = covariance_stack(fn, data, opts.SampleSizes, opts.Missing, true);
  K = numel(nk);
  p = size(d, 1);
  if isempty(opts.LowMemory)
    % Auto: the sparse form of Theta where the dense one grows large.
    opts.LowMemory = p > 2000;
  end
  variableNames = read_names(fn, opts.VariableNames, p, 'VariableNames', 'variable', 'V');
  layerNames = read_names(fn, opts.LayerNames, K, 'LayerNames', 'layer', 'layer ');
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
  unit = pow2(2 * round(sum(log2(d(:))) / numel(d) / 2));
  penalty = read_penalty(fn, opts, p, K);
  opts.Fusion = penalty.fusion;
  opts.PenalizeDiagonal = penalty.penalizeDiagonal;
  problem = struct('S', S, 'X', {X}, 'd', d, 'nk', nk, 'w', w, 'scale', scale, 'form', form, ...
                   'p', p, 'K', K, 'unit', unit, 'cluster', cluster, 'lowMemory', opts.LowMemory, ...
                   'variableNames', {variableNames}, 'layerNames', {layerNames}, 'missing', missing, ...
                   'penalty', penalty);
end

function names = read_names(fn, given, count, option, what, prefix)
  % The given names, or PREFIX1, PREFIX2, ... when none are given.
  if isempty(given) && (iscell(given) || isnumeric(given) || ischar(given))
    names = regexp(sprintf([prefix '%d\n'], 1:count), '[^\n]+', 'match');
    return;
  end
  names = check_value([fn ':badNames'], option, given, 'names', count, what, prefix);
end

function w = read_weights(fn, weights, nk)
  K = numel(nk);
  if ischar(weights) || isa(weights, 'string')
    choice = check_value([fn ':badWeights'], 'Weights', weights, 'choice', {'samples', 'sqrt', 'equal'}, ...
                         sprintf('(or %d positive numbers, one per layer)', K));
    switch choice
      case 'samples'
        w = nk;
      case 'equal'
        w = ones(1, K);
      case 'sqrt'
        % The penalty per sample of layer k is then lambda1/sqrt(n_k), the
        % rate at which a layer's noise shrinks: small layers are not left empty.
        w = sqrt(nk);
    end
    return;
  end
  w = check_value([fn ':badWeights'], 'Weights', weights, 'vector', K, 0, Inf, '()', 'layer', ...
                  '[1 2], or ''samples'', ''sqrt'' or ''equal''');
end
