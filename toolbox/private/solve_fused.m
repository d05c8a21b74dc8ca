function [fit, notConverged] = solve_fused(fn, problem, lambda1, lambda2, opts, start)
% SOLVE_FUSED  Screen, solve block by block and assemble one fit.
%
%   [FIT, NOTCONVERGED] = SOLVE_FUSED(FN, PROBLEM, lambda1, lambda2, OPTS, START)
%   solves the problem PREPARE_PROBLEM made at the given weights. OPTS has
%   the checked fields Method, Tolerance, MaxIterations, Screening, Parallel
%   and Verbose;
%   START is a checked previous fit or []. FIT has the fields FUSED_PRECISION
%   documents but time and options; NOTCONVERGED lists the blocks that
%   reached the iteration limit. A block whose iterates grow without bound
%   raises FN:noMinimizer.
%
%   The blocks are solved in units of PROBLEM.unit, a power of two near the
%   typical variance: S/unit, Theta*unit, lambda/unit have the same
%   minimiser, and dividing by a power of two is exact, so data of any
%   overall scale (1e-150 or 1e80) are solved as if they had variances near
%   one. Every lambda2 above the fusion bound (FUSION_BOUND) gives the same,
%   fully fused minimiser; the bound is used in its place.

  S = problem.S;
  w = problem.w;
  [p, ~, K] = size(S);
  c = problem.unit;
  started = tic;
  lambda2Used = min(lambda2, fusion_bound(problem));
  l1 = lambda1 / c;
  l2 = lambda2Used / c;

  % w_k*S_k/c: the stack screening reads, in the solve's units.
  wS = bsxfun(@times, S, reshape(w / c, 1, 1, K));
  if opts.Screening
    M = screening(wS, l1, l2);
    [labels, blocks] = component_labels(M);
    clear M;
  else
    labels = ones(1, p);
    blocks = {1:p};
  end
  sizes = cellfun(@numel, blocks);

  clock = struct('on', opts.Verbose, 'last', tic);
  clock = progress_line(clock, true, ['%s: p = %d variables, K = %d layers; %d block(s), ' ...
                                      'largest %d, %d single variable(s)\n'], ...
                        fn, p, K, numel(blocks), max(sizes), sum(sizes == 1));

  Theta = zeros(p, p, K);
  rhoOf = zeros(1, p);
  tauOf = zeros(1, p);
  for b = find(sizes == 1)
    % No off-diagonal entry, no penalty: w*(-log t + s*t) is least at 1/s.
    idx = blocks{b};
    Theta(idx, idx, :) = 1 ./ S(idx, idx, :);
    tauOf(idx) = block_tau(S(idx, idx, :) / c, w);
    rhoOf(idx) = c ^ 2 / tauOf(idx);
  end
  % The largest blocks first, so that parallel workers finish together.
  [~, order] = sort(sizes, 'descend');
  jobs = order(sizes(order) > 1);
  input = cell(1, numel(jobs));
  for j = 1:numel(jobs)
    b = jobs(j);
    idx = blocks{b};
    Sb = S(idx, idx, :) / c;
    % Each block's own step: one badly scaled variable elsewhere does not
    % change what the residual means here.
    tau = block_tau(Sb, w);
    tauOf(idx) = tau;
    bstart = struct('Z', [], 'dual', [], 'rho', []);
    if ~isempty(start)
      bstart.Z = start.Theta(idx, idx, :) * c;
      bstart.dual = start.state.dual(idx, idx, :) / c;
      bstart.rho = exp(mean(log(start.state.rho(idx)))) / c ^ 2;
    end
    what = sprintf('block %d (%d variables: %s)', b, numel(idx), index_text(idx));
    bopts = struct('method', opts.Method, 'tol', opts.Tolerance, 'maxIter', opts.MaxIterations, ...
                   'admmMaxIter', problem.admmMaxIter, 'tau', tau, 'fn', fn, 'what', what, ...
                   'label', sprintf('  block %d of %d (%d variables)', b, numel(blocks), numel(idx)));
    input{j} = struct('S', Sb, 'start', bstart, 'opts', bopts);
  end

  if (problem.cluster || opts.Parallel > 1) && numel(jobs) > 1
    [output, clock] = solve_parallel(fn, input, w, l1, l2, opts.Parallel, clock);
  else
    output = cell(1, numel(jobs));
    for j = 1:numel(jobs)
      [output{j}, clock] = solve_block(input{j}, w, l1, l2, clock);
    end
  end
  clear input;

  iterations = 0;
  gap = 0;
  notConverged = [];
  for j = 1:numel(jobs)
    b = jobs(j);
    idx = blocks{b};
    out = output{j};
    if strcmp(out.info.status, 'diverged')
      error([fn ':noMinimizer'], ['the problem has no minimiser: with lambda1 = 0 the iterates of ' ...
             'block %d (variables %s) grow without bound, as they do when no positive definite ' ...
             'stack meets the optimality conditions. Use lambda1 > 0.'], b, index_text(idx));
    end
    Theta(idx, idx, :) = out.Z / c;
    if ~isempty(out.rho)
      rhoOf(idx) = out.rho * c ^ 2;
    else
      rhoOf(idx) = c ^ 2 / tauOf(idx(1));
    end
    iterations = iterations + out.info.iterations;
    gap = gap + out.info.gap;
    if ~out.info.converged
      notConverged(end + 1) = b; %#ok<AGROW>
    end
  end
  notConverged = sort(notConverged);

  [objective, residual, dual, logdets] = evaluate(Theta, S, wS, w, l1, l2, tauOf, blocks, c);
  clear wS;
  edges = zeros(1, K);
  for k = 1:K
    edges(k) = nnz(tril(Theta(:, :, k), -1));
  end
  converged = isempty(notConverged);
  status = 'converged';
  if ~converged
    status = 'NOT converged';
  end
  progress_line(clock, true, ['%s: %s after %d iteration(s) in %.2f s; residual %.2e, ' ...
                              'objective %.10g, edges per layer %s\n'], ...
                fn, status, iterations, toc(started), residual, objective, int2str(edges));

  fit = struct();
  fit.Theta = Theta;
  fit.converged = converged;
  fit.iterations = iterations;
  fit.objective = objective;
  fit.residual = residual;
  fit.gap = gap;
  fit.logdet = logdets;
  fit.blocks = labels;
  fit.edges = edges;
  fit.lambda1 = lambda1;
  fit.lambda2 = lambda2;
  fit.lambda2Used = lambda2Used;
  fit.weights = w;
  fit.sampleSizes = problem.nk;
  fit.scale = problem.scale;
  fit.state = struct('dual', dual, 'rho', rhoOf);
end

function [objective, residual, dual, logdets] = evaluate(Theta, S, wS, w, lambda1, lambda2, tauOf, blocks, c)
  % Theta is block diagonal, so everything is formed block by block (single
  % variables at once), never on a whole layer: the inverse, log-determinants,
  % objective and residual. Between blocks Theta and its inverse are zero,
  % which adds nothing to the objective, and the residual's proximal point
  % is zero there too: that is the screening rule that made the blocks.
  % The work is done in the solve's units (S/c, Theta*c, lambda/c, wS holds
  % w_k*S_k/c), where the data's overall scale can neither overflow nor
  % underflow; the objective and log-determinants are then brought back:
  % -log det(Theta) = -log det(Theta*c) + p*log(c).
  % DUAL is the scaled ADMM dual at the minimiser, -G = w_k*(inv(Theta_k) - S_k),
  % for whichever method a later 'Start' uses: -w_k*S_k between blocks.
  [p, ~, K] = size(Theta);
  dual = -wS;
  wk = reshape(w, 1, 1, K);
  logdets = zeros(1, K);
  objective = 0;
  distance2 = 0;
  size2 = 0;
  sizes = cellfun(@numel, blocks);
  single = [blocks{sizes == 1}];
  if ~isempty(single)
    at = bsxfun(@plus, (single - 1) * (p + 1) + 1, p * p * (0:K - 1).');   % K-by-n diagonal positions
    % Indexing a vector-shaped stack keeps its shape.
    d = reshape(Theta(at), size(at)) * c;
    s = reshape(S(at), size(at)) / c;
    dual(at) = bsxfun(@times, w(:), 1 ./ d - s);
    logdets = logdets + sum(log(d), 2).';
    objective = w * sum(s .* d, 2);
    % The diagonal is not penalised: its proximal point is the gradient step.
    x = d - bsxfun(@times, w(:) * tauOf(single), s - 1 ./ d);
    distance2 = sum((d(:) - x(:)) .^ 2);
    size2 = sum(d(:) .^ 2);
  end
  for b = find(sizes > 1)
    idx = blocks{b};
    Tb = Theta(idx, idx, :) * c;
    Wb = zeros(size(Tb));
    for k = 1:K
      R = chol(Tb(:, :, k));
      logdets(k) = logdets(k) + 2 * sum(log(diag(R)));
      Ri = R \ eye(numel(idx));
      Wb(:, :, k) = Ri * Ri.';
    end
    Sb = S(idx, idx, :) / c;
    dual(idx, idx, :) = bsxfun(@times, Wb - Sb, wk);
    objective = objective + fused_objective(Tb, Sb, w, lambda1, lambda2, zeros(1, K));
    [~, distance, extent] = kkt_residual(Tb, Wb, Sb, w, lambda1, lambda2, tauOf(idx(1)));
    distance2 = distance2 + distance ^ 2;
    size2 = size2 + extent ^ 2;
  end
  objective = objective - w * logdets.' + p * log(c) * sum(w);
  logdets = logdets - p * log(c);
  dual = dual * c;
  residual = sqrt(distance2) / sqrt(size2);
end

function tau = block_tau(Sb, w)
  % The curvature of w_k*(-log det) at the diagonal start is 1/tau.
  [q, ~, K] = size(Sb);
  d = zeros(q, K);
  for k = 1:K
    d(:, k) = diag(Sb(:, :, k));
  end
  tau = mean(1 ./ d(:)) ^ 2 / mean(w);
end

function t = index_text(idx)
  if numel(idx) <= 8
    t = int2str(idx);
  else
    t = sprintf('%s ... (%d in all)', int2str(idx(1:6)), numel(idx));
  end
end

