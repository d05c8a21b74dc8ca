function fit = fused_precision(data, lambda1, lambda2, varargin)
% FUSED_PRECISION  Joint estimation of K related sparse precision matrices.
%
%   FIT = FUSED_PRECISION(X, lambda1, lambda2)
%   FIT = FUSED_PRECISION(X, lambda1, lambda2, 'Name', value, ...)
%   FIT = FUSED_PRECISION(S, lambda1, lambda2, 'SampleSizes', nk, ...)
%
%   X is a 1-by-K or K-by-1 cell of data matrices, one per layer (condition,
%   stage, time point): X{k} is n_k-by-p, rows are samples, and every layer
%   has the same p columns (variables). Each layer is centred on its own
%   mean and S_k = X_k'*X_k/n_k. Or S is a real p-by-p-by-K stack of
%   covariance matrices, and 'SampleSizes' gives the n_k behind them.
%
%   FUSED_PRECISION minimises, over positive definite Theta_1, ..., Theta_K,
%
%     sum_k w_k*(-log det Theta_k + trace(S_k*Theta_k))
%       + lambda1 * sum_k sum_{i~=j} |Theta_k(i,j)|
%       + lambda2 * sum_{k<K} sum_{i~=j} |Theta_{k+1}(i,j) - Theta_k(i,j)|
%
%   lambda1 >= 0 makes each layer sparse, lambda2 >= 0 ties consecutive
%   layers together (the diagonal is not penalised). With lambda2 = 0 the
%   problem is K separate graphical lassos, layer k with the penalty
%   lambda1/w_k on every off-diagonal entry.
%
%   How lambda1 and lambda2 scale. With the default w_k = n_k, the weights
%   act against n_k times a log-likelihood, so the same selection needs
%   weights that grow with the samples (for example lambda1 = c*n*sqrt(log(p)/n)
%   for n samples per layer); with 'Weights', 'equal' they are on the scale
%   of a single graphical lasso's penalty. Multiplying a variable by c
%   multiplies its variance by c^2 and divides its precision entries by c:
%   the penalty then means something else for each variable, which is why
%   'Standardize', true (correlations, every variance 1) is the usual
%   choice for data in mixed units. Scaling all data by c is the same as
%   dividing lambda1 and lambda2 by c^2.
%
%   Options (names are case-insensitive; an unknown name is an error):
%     'SampleSizes'   1-by-K sample sizes n_k; required with a covariance
%                     stack, taken from the rows of X otherwise.
%     'Weights'       'samples' (w_k = n_k, default), 'equal' (w_k = 1), or
%                     a positive 1-by-K vector w.
%     'Standardize'   false (default) or true: use the correlation matrices
%                     instead of the covariances. Theta is then the precision
%                     of the standardised variables; FIT.scale holds the
%                     standard deviations, and
%                     diag(1./FIT.scale(:,k))*FIT.Theta(:,:,k)*diag(1./FIT.scale(:,k))
%                     is layer k on the data's own scale (same zeros).
%     'Tolerance'     1e-6 (default): the solve stops when the residual R
%                     below is at most this.
%     'MaxIterations' 10000 (default): iteration limit of each block.
%     'Screening'     true (default): split the variables into the
%                     independent blocks that SCREENING finds on the stack
%                     w_k*S_k (entries between blocks are zero in the
%                     solution), solve each block on its own, and single
%                     variables in closed form, Theta_k(i,i) = 1/S_k(i,i).
%                     false solves the whole problem as one block.
%     'Start'         a previous FIT of the same p and K, for example at
%                     nearby weights. The solve continues from it: its
%                     Theta, its dual state and its penalty parameter, block
%                     by block, restricted to the new blocks where they
%                     differ.
%     'Verbose'       false (default) or true: progress lines, at most about
%                     one a second, naming the block, the iteration and the
%                     residuals, and a summary at the end.
%
%   The residual. With G_k = w_k*(S_k - inv(Theta_k)), the step
%   tau = mean_{k,i}(1/S_k(i,i))^2 / mean_k(w_k) (fixed by the data), and X the
%   proximal point of tau times the penalty at Theta - tau*G (the fused-lasso
%   step of LAYERPROX on every off-diagonal layer vector; X(i,i,:) =
%   Theta(i,i,:) - tau*G(i,i,:)),
%
%     R = ||Theta - X||_F / ||Theta||_F   (over all entries and layers),
%
%   which is zero exactly at the minimiser. It does not change when the data
%   are scaled, or when w and both weights are multiplied by one number.
%
%   FIT is a struct with the fields
%     Theta        p-by-p-by-K estimate: symmetric, positive definite, with
%                  exact zeros where the penalty removed an entry
%     converged    true when every block reached the tolerance
%     iterations   iterations, summed over the blocks
%     objective    the objective above at Theta
%     residual     R at Theta
%     blocks       1-by-p label of each variable's block (1, 2, ... in the
%                  order of their smallest variable)
%     edges        1-by-K number of edges (pairs i<j with Theta_k(i,j) ~= 0)
%     lambda1, lambda2, weights (1-by-K), sampleSizes (1-by-K)
%     scale        p-by-K standard deviations used ('Standardize'), or ones
%     time         seconds taken
%     options      the options used
%     state        what 'Start' needs to continue (dual variable and
%                  penalty parameter per variable)
%
%   When a block reaches 'MaxIterations' first, FUSED_PRECISION warns with
%   the identifier fused_precision:notConverged and returns the fit with
%   converged = false; pass it back as 'Start' to continue.
%
%   Errors (identifier fused_precision:<mnemonic>): badData, pMismatch,
%   notSquare, notSymmetric, notCovariance, notReal, nonFinite,
%   tooFewSamples, zeroVariance, noMinimizer, badLambda, badWeights,
%   missingSampleSizes, badSampleSizes, badOption, startMismatch. Nothing
%   the caller passed is changed.
%
%   Example:
%     X = {randn(50, 20), randn(60, 20)};
%     fit = fused_precision(X, 10, 5, 'Standardize', true);
%     fit.edges
%
%   See also FUSED_PRECISION_PATH, SCREENING, LAYERPROX.

  fn = 'fused_precision';
  started = tic;
  if nargin < 3
    error([fn ':badData'], ['usage: fit = fused_precision(X, lambda1, lambda2, ...) with X a cell ' ...
           'of data matrices, or fused_precision(S, lambda1, lambda2, ''SampleSizes'', nk).']);
  end
  opts = parse_options(fn, struct('SampleSizes', [], 'Weights', 'samples', ...
                                  'Standardize', false, 'Tolerance', 1e-6, ...
                                  'MaxIterations', 10000, 'Screening', true, ...
                                  'Start', [], 'Verbose', false), varargin);
  lambda1 = read_lambda(fn, lambda1, 'lambda1');
  lambda2 = read_lambda(fn, lambda2, 'lambda2');
  opts.Standardize = read_flag(fn, opts.Standardize, 'Standardize');
  opts.Screening = read_flag(fn, opts.Screening, 'Screening');
  opts.Verbose = read_flag(fn, opts.Verbose, 'Verbose');
  tol = opts.Tolerance;
  if ~isnumeric(tol) || ~isreal(tol) || ~isscalar(tol) || ~(tol > 0 && tol < 1)
    error([fn ':badOption'], 'Tolerance must be a number in (0, 1), such as 1e-6.');
  end
  maxIter = opts.MaxIterations;
  if ~isnumeric(maxIter) || ~isreal(maxIter) || ~isscalar(maxIter) || ~(maxIter >= 1) || ...
     maxIter ~= round(maxIter)
    error([fn ':badOption'], 'MaxIterations must be a whole number of at least 1, such as 10000.');
  end

  [S, nk, form] = covariance_stack(fn, data, opts.SampleSizes);
  [p, ~, K] = size(S);
  w = read_weights(fn, opts.Weights, nk);
  scale = ones(p, K);
  if opts.Standardize
    for k = 1:K
      scale(:, k) = sqrt(diag(S(:, :, k)));
      Sk = S(:, :, k) ./ (scale(:, k) * scale(:, k).');
      Sk = (Sk + Sk.') / 2;
      Sk(1:p + 1:end) = 1;
      S(:, :, k) = Sk;
    end
  end
  check_minimizer(fn, S, w, nk, lambda1, lambda2, form);
  start = read_start(fn, opts.Start, p, K);

  % The residual's step, and the ADMM penalty parameter's first value:
  % the curvature of w_k*(-log det) at the diagonal start, 1/tau.
  tau = mean(reshape(1 ./ diag_stack(S), 1, []))^2 / mean(w);

  if opts.Screening
    M = screening(bsxfun(@times, S, reshape(w, 1, 1, K)), lambda1, lambda2);
    [labels, blocks] = component_labels(M);
  else
    labels = ones(1, p);
    blocks = {1:p};
  end
  sizes = cellfun(@numel, blocks);

  clock = struct('on', opts.Verbose, 'last', tic);
  clock = progress_line(clock, true, ['fused_precision: p = %d variables, K = %d layers; %d block(s), ' ...
                                      'largest %d, %d single variable(s)\n'], ...
                        p, K, numel(blocks), max(sizes), sum(sizes == 1));

  Theta = zeros(p, p, K);
  dual = -bsxfun(@times, S, reshape(w, 1, 1, K));   % between blocks: the gradient at zero
  rhoOf = repmat(1 / tau, 1, p);
  iterations = 0;
  converged = true;
  notConverged = [];
  solved = 0;
  for b = 1:numel(blocks)
    idx = blocks{b};
    q = numel(idx);
    if q == 1
      % No off-diagonal entry, no penalty: w*(-log t + s*t) is least at 1/s.
      Theta(idx, idx, :) = 1 ./ S(idx, idx, :);
      dual(idx, idx, :) = 0;
      continue;
    end
    solved = solved + 1;
    bstart = struct('Z', [], 'dual', [], 'rho', []);
    if ~isempty(start)
      bstart.Z = start.Theta(idx, idx, :);
      bstart.dual = start.state.dual(idx, idx, :);
      bstart.rho = exp(mean(log(start.state.rho(idx))));
    end
    bopts = struct('tol', tol, 'maxIter', maxIter, 'tau', tau, ...
                   'label', sprintf('  block %d of %d (%d variables)', b, numel(blocks), q));
    [Zb, bstate, binfo, clock] = admm_block(S(idx, idx, :), w, lambda1, lambda2, bstart, bopts, clock);
    if strcmp(binfo.status, 'diverged')
      error([fn ':noMinimizer'], ['the problem has no minimiser: with lambda1 = 0 the iterates of ' ...
             'block %d (variables %s) grow without bound, as they do when no positive definite ' ...
             'stack meets the optimality conditions. Use lambda1 > 0.'], b, index_text(idx));
    end
    Theta(idx, idx, :) = Zb;
    dual(idx, idx, :) = bstate.dual;
    rhoOf(idx) = bstate.rho;
    iterations = iterations + binfo.iterations;
    if ~binfo.converged
      converged = false;
      notConverged(end + 1) = b; %#ok<AGROW>
    end
  end

  [objective, residual] = evaluate(Theta, S, w, lambda1, lambda2, tau, blocks);
  edges = zeros(1, K);
  for k = 1:K
    edges(k) = nnz(tril(Theta(:, :, k), -1));
  end
  elapsed = toc(started);
  progress_line(clock, true, ['fused_precision: %s after %d iteration(s) in %.2f s; residual %.2e, ' ...
                              'objective %.10g, edges per layer %s\n'], ...
                ternary(converged, 'converged', 'NOT converged'), iterations, elapsed, residual, ...
                objective, int2str(edges));
  if ~converged
    warning([fn ':notConverged'], ['%d block(s) (%s) reached MaxIterations = %d before the residual ' ...
             'fell to Tolerance = %g (residual now %.2e). Raise ''MaxIterations'', or pass this fit ' ...
             'as ''Start'' to continue.'], numel(notConverged), int2str(notConverged), maxIter, ...
            tol, residual);
  end

  used = opts;
  used.Start = ~isempty(start);
  fit = struct();
  fit.Theta = Theta;
  fit.converged = converged;
  fit.iterations = iterations;
  fit.objective = objective;
  fit.residual = residual;
  fit.blocks = labels;
  fit.edges = edges;
  fit.lambda1 = lambda1;
  fit.lambda2 = lambda2;
  fit.weights = w;
  fit.sampleSizes = nk;
  fit.scale = scale;
  fit.time = elapsed;
  fit.options = used;
  fit.state = struct('dual', dual, 'rho', rhoOf);
end

function [objective, residual] = evaluate(Theta, S, w, lambda1, lambda2, tau, blocks)
  % The inverse is block diagonal, so it is formed block by block.
  [p, ~, K] = size(Theta);
  Winv = zeros(p, p, K);
  for b = 1:numel(blocks)
    idx = blocks{b};
    for k = 1:K
      R = chol(Theta(idx, idx, k));
      Ri = R \ eye(numel(idx));
      Winv(idx, idx, k) = Ri * Ri.';
    end
  end
  objective = fused_objective(Theta, S, w, lambda1, lambda2);
  residual = kkt_residual(Theta, Winv, S, w, lambda1, lambda2, tau);
end

function check_minimizer(fn, S, w, nk, lambda1, lambda2, form)
  % With S_k positive semidefinite and positive variances, lambda1 > 0
  % always gives a minimiser. lambda1 = 0 needs every S_k non-singular
  % (lambda2 = 0), or at least sum_k w_k*S_k non-singular (lambda2 > 0);
  % other lambda1 = 0 cases are caught as the iterates grow.
  if lambda1 > 0
    return;
  end
  [p, ~, K] = size(S);
  if lambda2 == 0
    for k = 1:K
      if singular(S(:, :, k))
        if strcmp(form, 'data') && nk(k) - 1 < p
          why = sprintf('layer %d has n_k = %d samples for p = %d variables, so S_%d is singular', ...
                        k, nk(k), p, k);
        else
          why = sprintf('S(:, :, %d) is singular', k);
        end
        error([fn ':noMinimizer'], ['the problem has no minimiser: %s, and with lambda1 = lambda2 = 0 ' ...
               'nothing keeps Theta_%d bounded. Use lambda1 > 0.'], why, k);
      end
    end
  elseif singular(sum(bsxfun(@times, S, reshape(w, 1, 1, K)), 3))
    error([fn ':noMinimizer'], ['the problem has no minimiser: sum_k w_k*S_k is singular, and with ' ...
           'lambda1 = 0 nothing keeps Theta bounded along its null space. Use lambda1 > 0.']);
  end
end

function tf = singular(A)
  e = eig((A + A.') / 2);
  tf = min(e) <= size(A, 1) * eps(max(e));
end

function start = read_start(fn, start, p, K)
  if isempty(start)
    start = [];
    return;
  end
  if ~isstruct(start) || ~isscalar(start) || ~all(isfield(start, {'Theta', 'state'})) || ...
     ~isstruct(start.state) || ~all(isfield(start.state, {'dual', 'rho'}))
    error([fn ':startMismatch'], 'Start must be a fit returned by fused_precision; got a %s.', class(start));
  end
  have = [size(start.Theta, 1), size(start.Theta, 2), size(start.Theta, 3)];
  if ~isequal(have, [p, p, K]) || ~isequal(size(start.state.dual), size(start.Theta)) || ...
     numel(start.state.rho) ~= p
    error([fn ':startMismatch'], ['Start is a fit of %d variables and %d layers; this problem has ' ...
           '%d and %d. Pass a fit of the same data shape.'], have(1), have(3), p, K);
  end
end

function v = read_lambda(fn, v, name)
  if ~isnumeric(v) || ~isreal(v) || ~isscalar(v) || ~(v >= 0) || ~isfinite(v)
    error([fn ':badLambda'], '%s must be a finite, non-negative real scalar; got %s.', name, ...
          describe(v));
  end
  v = double(v);
end

function w = read_weights(fn, weights, nk)
  K = numel(nk);
  if ischar(weights) && strcmpi(weights, 'samples')
    w = nk;
  elseif ischar(weights) && strcmpi(weights, 'equal')
    w = ones(1, K);
  elseif isnumeric(weights) && isreal(weights) && isvector(weights) && numel(weights) == K && ...
         all(weights > 0) && all(isfinite(weights))
    w = double(reshape(weights, 1, K));
  else
    error([fn ':badWeights'], ['Weights must be ''samples'', ''equal'' or %d positive finite ' ...
           'numbers, one per layer; got %s.'], K, describe(weights));
  end
end

function v = read_flag(fn, v, name)
  if ~(islogical(v) || isnumeric(v)) || ~isscalar(v) || ~(v == 0 || v == 1)
    error([fn ':badOption'], '%s must be true or false; got %s.', name, describe(v));
  end
  v = logical(v);
end

function d = diag_stack(S)
  [p, ~, K] = size(S);
  d = zeros(p, K);
  for k = 1:K
    d(:, k) = diag(S(:, :, k));
  end
end

function t = describe(v)
  if ischar(v)
    t = ['''' v ''''];
  elseif (isnumeric(v) || islogical(v)) && numel(v) <= 6
    t = mat2str(double(v), 6);
  else
    t = sprintf('a %s %s', strjoin(arrayfun(@int2str, size(v), 'UniformOutput', false), 'x'), class(v));
  end
end

function t = index_text(idx)
  if numel(idx) <= 8
    t = int2str(idx);
  else
    t = sprintf('%s ... (%d in all)', int2str(idx(1:6)), numel(idx));
  end
end

function v = ternary(c, a, b)
  if c
    v = a;
  else
    v = b;
  end
end
