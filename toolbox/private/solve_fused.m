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
%
%   Memory: the whole stack is never formed here but for a dense Theta.
%   Each block's covariance is cut from PROBLEM.S, or formed from the data
%   when PROBLEM.S is empty (LowMemory), and dropped once its block is
%   solved; the blocks' solvers report their objective, log-determinants,
%   residual and gap, so nothing is inverted again to assemble the fit.

  w = problem.w;
  [p, K] = deal(problem.p, problem.K);
  c = problem.unit;
  started = tic;
  lambda2Used = min(lambda2, fusion_bound(problem));
  l1 = lambda1 / c;
  l2 = lambda2Used / c;

  if opts.Screening
    [labels, blocks] = screen_blocks(problem, l1, l2);
  else
    labels = ones(1, p);
    blocks = {1:p};
  end
  sizes = cellfun(@numel, blocks);

  clock = struct('on', opts.Verbose, 'last', tic);
  clock = progress_line(clock, true, ['%s: p = %d variables, K = %d layers; %d block(s), ' ...
                                      'largest %d, %d single variable(s)\n'], ...
                        fn, p, K, numel(blocks), max(sizes), sum(sizes == 1));

  % The largest blocks first, so that parallel workers finish together.
  [~, order] = sort(sizes, 'descend');
  jobs = order(sizes(order) > 1);
  input = cell(1, numel(jobs));
  for j = 1:numel(jobs)
    b = jobs(j);
    idx = blocks{b};
    Sb = block_covariance(problem, idx) / c;
    bstart = struct('Z', [], 'dual', [], 'rho', []);
    if ~isempty(start)
      bstart.Z = theta_block(start.Theta, idx) * c;
      bstart.rho = exp(mean(log(start.state.rho(idx)))) / c ^ 2;
    end
    what = sprintf('block %d (%d variables: %s)', b, numel(idx), index_text(idx));
    % Each block's own step: one badly scaled variable elsewhere does not
    % change what the residual means here.
    bopts = struct('method', opts.Method, 'tol', opts.Tolerance, 'maxIter', opts.MaxIterations, ...
                   'admmMaxIter', problem.admmMaxIter, 'tau', block_tau(Sb, w), 'fn', fn, 'what', what, ...
                   'label', sprintf('  block %d of %d (%d variables)', b, numel(blocks), numel(idx)));
    input{j} = struct('S', Sb, 'start', bstart, 'opts', bopts);
  end

  if (problem.cluster || opts.Parallel > 1) && numel(jobs) > 1
    [output, clock] = solve_parallel(fn, input, w, l1, l2, opts.Parallel, clock);
  else
    output = cell(1, numel(jobs));
    for j = 1:numel(jobs)
      [output{j}, clock] = solve_block(input{j}, w, l1, l2, clock);
      % The block's covariance is needed only for its trace with Theta.
      output{j}.traceS = layer_traces(input{j}.S, output{j}.Z);
      input{j}.S = [];
    end
  end

  % Single variables: no off-diagonal entry, no penalty, so w*(-log t + s*t)
  % is least at 1/s, in closed form (and the residual and gap are zero).
  single = [blocks{sizes == 1}];
  d = problem.d(single, :) / c;       % n-by-K variances, in the solve's units
  t = 1 ./ d;
  logdets = sum(log(t), 1);
  traceS = sum(d .* t, 1);
  objective = w * (traceS - logdets).';
  tauS = mean(1 ./ d, 2) .^ 2 / mean(w);
  step = bsxfun(@times, tauS, bsxfun(@times, w, d - 1 ./ t));
  distance2 = sum(step(:) .^ 2);
  size2 = sum(t(:) .^ 2);
  rhoOf = zeros(1, p);
  rhoOf(single) = c ^ 2 ./ tauS.';

  iterations = 0;
  gap = 0;
  notConverged = [];
  edges = zeros(1, K);
  for j = 1:numel(jobs)
    b = jobs(j);
    idx = blocks{b};
    out = output{j};
    if ~isfield(out, 'traceS')
      out.traceS = layer_traces(input{j}.S, out.Z);
    end
    if strcmp(out.info.status, 'diverged')
      error([fn ':noMinimizer'], ['the problem has no minimiser: with lambda1 = 0 the iterates of ' ...
             'block %d (variables %s) grow without bound, as they do when no positive definite ' ...
             'stack meets the optimality conditions. Use lambda1 > 0.'], b, index_text(idx));
    end
    if ~isempty(out.rho)
      rhoOf(idx) = out.rho * c ^ 2;
    else
      rhoOf(idx) = c ^ 2 / input{j}.opts.tau;
    end
    iterations = iterations + out.info.iterations;
    gap = gap + out.info.gap;
    objective = objective + out.info.objective;
    logdets = logdets + out.info.logdet;
    traceS = traceS + out.traceS;
    extent2 = sum(out.Z(:) .^ 2);
    distance2 = distance2 + out.info.residual ^ 2 * extent2;
    size2 = size2 + extent2;
    for k = 1:K
      edges(k) = edges(k) + nnz(tril(out.Z(:, :, k), -1));
    end
    if ~out.info.converged
      notConverged(end + 1) = b; %#ok<AGROW>
    end
  end
  clear input;
  notConverged = sort(notConverged);
  % Back from the solve's units: -log det(Theta) = -log det(Theta*c) + p*log(c).
  objective = objective + p * log(c) * sum(w);
  logdets = logdets - p * log(c);
  residual = sqrt(distance2) / sqrt(size2);
  Theta = assemble(problem, blocks, jobs, output, single, t / c);
  clear output;

  converged = isempty(notConverged);
  status = 'converged';
  if ~converged
    status = 'NOT converged';
  end
  progress_line(clock, true, ['%s: %s after %d iteration(s) in %.2f s; residual %.2e, gap %.2e, ' ...
                              'objective %.10g, edges per layer %s\n'], ...
                fn, status, iterations, toc(started), residual, gap, objective, int2str(edges));

  fit = struct();
  fit.Theta = Theta;
  fit.converged = converged;
  fit.iterations = iterations;
  fit.objective = objective;
  fit.residual = residual;
  fit.gap = gap;
  fit.logdet = logdets;
  fit.traceS = traceS;
  fit.blocks = labels;
  fit.edges = edges;
  fit.lambda1 = lambda1;
  fit.lambda2 = lambda2;
  fit.lambda2Used = lambda2Used;
  fit.weights = w;
  fit.sampleSizes = problem.nk;
  fit.scale = problem.scale;
  fit.state = struct('rho', rhoOf);
end

function [labels, blocks] = screen_blocks(problem, l1, l2)
  % The connected components of the entries screening keeps, on w_k*S_k/c
  % (or tile by tile from the data): dividing by a power of two is exact, so
  % the test decides as it would on w_k*S_k with the weights themselves.
  w = problem.w / problem.unit;
  if isempty(problem.S)
    labels = datascreen(problem.X, w, l1, l2, false, max(1, blasthreads()));
  else
    wS = bsxfun(@times, problem.S, reshape(w, 1, 1, numel(w)));
    M = screening(wS, l1, l2);
    clear wS;
    labels = component_labels(M);
  end
  labels = reshape(labels, 1, []);
  blocks = accumarray(labels(:), (1:numel(labels)).', [], @(v) {sort(v).'}).';
end

function Sb = block_covariance(problem, idx)
  if ~isempty(problem.S)
    Sb = problem.S(idx, idx, :);
    return;
  end
  K = problem.K;
  Sb = zeros(numel(idx), numel(idx), K);
  for k = 1:K
    Xk = problem.X{k}(:, idx);
    C = (Xk.' * Xk) / problem.nk(k);
    C = (C + C.') / 2;
    C(1:numel(idx) + 1:end) = problem.d(idx, k);
    Sb(:, :, k) = C;
  end
end

function T = theta_block(Theta, idx)
  [~, K] = theta_size(Theta);
  T = zeros(numel(idx), numel(idx), K);
  for k = 1:K
    L = theta_layer(Theta, k);
    T(:, :, k) = full(L(idx, idx));
  end
end

function tr = layer_traces(Sb, Z)
  K = size(Z, 3);
  tr = zeros(1, K);
  for k = 1:K
    tr(k) = sum(sum(Sb(:, :, k) .* Z(:, :, k)));
  end
end

function Theta = assemble(problem, blocks, jobs, output, single, t)
  % Dense p-by-p-by-K, or with LowMemory a 1-by-K cell of sparse layers
  % built from the blocks' entries, one layer at a time.
  [p, K, c] = deal(problem.p, problem.K, problem.unit);
  if ~problem.lowMemory
    Theta = zeros(p, p, K);
    for j = 1:numel(jobs)
      idx = blocks{jobs(j)};
      Theta(idx, idx, :) = output{j}.Z / c;
    end
    at = bsxfun(@plus, (single(:) - 1) * (p + 1) + 1, p * p * (0:K - 1));
    Theta(at) = t;
    return;
  end
  Theta = cell(1, K);
  for k = 1:K
    parts = cell(3, numel(jobs) + 1);
    for j = 1:numel(jobs)
      idx = blocks{jobs(j)};
      [r, s, v] = find(output{j}.Z(:, :, k));
      parts(:, j) = {idx(r(:)).', idx(s(:)).', v(:) / c};
    end
    parts(:, end) = {single(:), single(:), t(:, k)};
    Theta{k} = sparse(vertcat(parts{1, :}), vertcat(parts{2, :}), vertcat(parts{3, :}), p, p);
  end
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
