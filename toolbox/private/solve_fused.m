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
  pen = [];
  if ~problem.penalty.plain
    pen = rmfield(problem.penalty, 'plain');
  end
  lambda2Used = lambda2;
  % The bound holds where the diagonal is free and lambda1 the same in
  % every entry, and the fusion at least as strong as the chain's.
  if isempty(pen) || (strcmp(pen.fusion, 'all') && ~pen.penalizeDiagonal && isempty(pen.weights))
    lambda2Used = min(lambda2, fusion_bound(problem));
  end
  l1 = lambda1 / c;
  l2 = lambda2Used / c;
  joined = [];
  if lambda2Used == 0 && K > 1 && opts.Screening
    % Without fusion the layers are separate problems, and each has its
    % own blocks, finer than their union that screening the stack gives.
    % Solved layer by layer where that halves the largest block at least;
    % otherwise one call on the union costs less (the solver treats the
    % layers separately at lambda2 = 0 anyway).
    own = cell(1, K);
    for k = 1:K
      own{k} = screen_blocks(layer_of(problem, k), l1, 0);
    end
    joined = union_labels(own);
    largestOwn = max(cellfun(@(L) max(accumarray(L(:), 1)), own));
    if largestOwn <= max(accumarray(joined(:), 1)) / 2
      [fit, notConverged] = solve_layers(fn, problem, lambda1, lambda2, opts, start, started);
      return;
    end
  end

  if ~isempty(joined)
    [labels, blocks] = labels_and_blocks(joined);
  elseif opts.Screening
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
  % Small blocks go to the solver together, a block-diagonal group of
  % them at a time: one call and one set of factorisations for the group,
  % where each block on its own would cost an interpreter's round trip. The
  % entries between its blocks have zero covariance and zero inverse, so the
  % solver never frees them, and the group's minimiser is its blocks'.
  [~, order] = sort(sizes, 'descend');
  order = order(sizes(order) > 1);
  groups = group_blocks(sizes(order), 32, 128);
  jobs = cellfun(@(g) order(g), groups, 'UniformOutput', false);
  input = cell(1, numel(jobs));
  for j = 1:numel(jobs)
    members = jobs{j};
    idx = [blocks{members}];
    keep = [];
    if numel(members) > 1
      keep = block_mask(cellfun(@numel, blocks(members)));
    end
    bstart = [];
    if ~isempty(start)
      bstart = theta_block(start.Theta, idx) * c;
      if numel(members) > 1
        % Each block's part of a positive definite start is, and so is the
        % group's block-diagonal of them.
        bstart = bsxfun(@times, bstart, keep);
      end
    end
    if numel(members) == 1
      what = sprintf('block %d (%d variables: %s)', members, numel(idx), index_text(idx));
      label = sprintf('  block %d of %d (%d variables)', members, numel(blocks), numel(idx));
    else
      what = sprintf('blocks %s (%d variables: %s)', index_text(sort(members)), numel(idx), index_text(idx));
      label = sprintf('  %d blocks of %d (%d variables)', numel(members), numel(blocks), numel(idx));
    end
    % Each block's own step: one badly scaled variable elsewhere does not
    % change what the residual means here.
    dk = problem.d(idx, :) / c;
    bopts = struct('tol', opts.Tolerance, 'maxIter', opts.MaxIterations, ...
                   'tau', mean(1 ./ dk(:)) ^ 2 / mean(w), 'fn', fn, 'what', what, 'label', label);
    input{j} = struct('S', [], 'start', bstart, 'opts', bopts, 'idx', idx, 'keep', keep, ...
                      'penalty', block_penalty(pen, idx));
  end

  if (problem.cluster || opts.Parallel > 1) && numel(jobs) > 1
    % The workers need every block's covariance at once.
    for j = 1:numel(jobs)
      input{j}.S = job_covariance(problem, input{j}, c);
    end
    [output, clock] = solve_parallel(fn, input, w, l1, l2, opts.Parallel, clock);
    for j = 1:numel(jobs)
      output{j} = summarise(output{j}, input{j}.S, problem.lowMemory);
      input{j}.S = [];
    end
  else
    % One block's covariance at a time, formed just before its solve, and
    % each solution kept in the form Theta will take (sparse with LowMemory).
    output = cell(1, numel(jobs));
    caller = blas_threads();
    for j = 1:numel(jobs)
      input{j}.S = job_covariance(problem, input{j}, c);
      % Small blocks run faster on one BLAS thread than on many.
      blas_threads(block_threads(numel(input{j}.idx), caller));
      blockClock = clock;
      % A path's point: only the blocks that take a while speak.
      blockClock.on = clock.on || (isfield(opts, 'heartbeat') && opts.heartbeat && numel(input{j}.idx) >= 500);
      [out, blockClock] = solve_block(input{j}, w, l1, l2, blockClock);
      clock.last = blockClock.last;
      output{j} = summarise(out, input{j}.S, problem.lowMemory);
      input{j}.S = [];
      clear out;
    end
    blas_threads(caller);
  end

  % Single variables: no off-diagonal entry, so w*(-log t + s*t) (+ l1*t
  % with 'PenalizeDiagonal') is least at 1/(s + l1/w), in closed form (and
  % the residual and gap are zero).
  single = [blocks{sizes == 1}];
  d = problem.d(single, :) / c;       % n-by-K variances, in the solve's units
  e = diagonal_penalty(pen, single, l1, w);   % n-by-K l1*c_k(i,i)/w_k
  t = 1 ./ (d + e);
  logdets = sum(log(t), 1);
  traceS = sum(d .* t, 1);
  objective = w * (traceS - logdets + sum(e .* t, 1)).';
  tauS = mean(1 ./ d, 2) .^ 2 / mean(w);
  step = bsxfun(@times, tauS, bsxfun(@times, w, (d + e) - 1 ./ t));
  distance2 = sum(step(:) .^ 2);
  size2 = sum(t(:) .^ 2);

  iterations = 0;
  gap = 0;
  notConverged = [];
  edges = zeros(1, K);
  for j = 1:numel(jobs)
    b = jobs{j}(1);
    idx = input{j}.idx;
    out = output{j};
    if strcmp(out.info.status, 'diverged')
      error([fn ':noMinimizer'], ['the problem has no minimiser: with lambda1 = 0 the iterates of ' ...
             'block %d (variables %s) grow without bound, as they do when no positive definite ' ...
             'stack meets the optimality conditions. Use lambda1 > 0.'], b, index_text(idx));
    end
    iterations = iterations + out.info.iterations;
    gap = gap + out.info.gap;
    objective = objective + out.info.objective;
    logdets = logdets + out.info.logdet;
    traceS = traceS + out.traceS;
    distance2 = distance2 + out.info.residual ^ 2 * out.extent2;
    size2 = size2 + out.extent2;
    edges = edges + out.edges;
    if ~out.info.converged
      notConverged = [notConverged, jobs{j}]; %#ok<AGROW>
    end
  end
  % Only the blocks' variables are needed from here on.
  input = cellfun(@(in) struct('idx', in.idx), input, 'UniformOutput', false);
  notConverged = sort(notConverged);
  % Back from the solve's units: -log det(Theta) = -log det(Theta*c) + p*log(c).
  objective = objective + p * log(c) * sum(w);
  logdets = logdets - p * log(c);
  residual = sqrt(distance2) / sqrt(size2);
  Theta = assemble(problem, input, output, single, t / c);
  clear input output;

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
end

function [fit, notConverged] = solve_layers(fn, problem, lambda1, lambda2, opts, start, started)
  % lambda2 = 0: each layer solved as a problem of its own, its own blocks;
  % the fit joins them. Its blocks are the components of the layers' graphs
  % together (what screening the stack gives at lambda2 = 0).
  K = problem.K;
  parts = cell(1, K);
  notConverged = [];
  for k = 1:K
    sub = layer_of(problem, k);
    sub.scale = problem.scale(:, k);
    substart = [];
    if ~isempty(start)
      substart = struct('Theta', {{theta_layer(start.Theta, k)}});
    end
    [parts{k}, bad] = solve_fused(fn, sub, lambda1, 0, opts, substart);
    notConverged = union(notConverged, bad);
  end
  fit = parts{1};
  if problem.lowMemory
    fit.Theta = cellfun(@(f) f.Theta{1}, parts, 'UniformOutput', false);
  else
    layers = cellfun(@(f) full(theta_layer(f.Theta, 1)), parts, 'UniformOutput', false);
    fit.Theta = cat(3, layers{:});
  end
  sum_of = @(name) sum(cellfun(@(f) f.(name), parts));
  row_of = @(name) cell2mat(cellfun(@(f) f.(name), parts, 'UniformOutput', false));
  fit.converged = all(cellfun(@(f) f.converged, parts));
  fit.iterations = sum_of('iterations');
  fit.objective = sum_of('objective');
  fit.gap = sum_of('gap');
  % The residual over the whole stack: each layer's distance and size.
  extents = cellfun(@(f) norm(nonzeros(theta_layer(f.Theta, 1))), parts);
  fit.residual = sqrt(sum((cellfun(@(f) f.residual, parts) .* extents) .^ 2)) / sqrt(sum(extents .^ 2));
  fit.logdet = row_of('logdet');
  fit.traceS = row_of('traceS');
  fit.edges = row_of('edges');
  fit.blocks = union_labels(cellfun(@(f) f.blocks, parts, 'UniformOutput', false));
  fit.lambda2 = lambda2;
  fit.lambda2Used = 0;
  fit.weights = problem.w;
  fit.sampleSizes = problem.nk;
  fit.scale = problem.scale;
  progress_line(struct('on', opts.Verbose, 'last', tic), true, ...
                '%s: %d layers solved one by one (lambda2 = 0) in %.2f s\n', fn, K, toc(started));
end

function labels = union_labels(layerLabels)
  % Components of the union of the layers' block graphs: join each block's
  % members in a sparse graph and label its components.
  p = numel(layerLabels{1});
  from = [];
  to = [];
  for k = 1:numel(layerLabels)
    L = layerLabels{k}(:);
    [~, first] = unique(L, 'first');
    from = [from; (1:p).']; %#ok<AGROW>
    to = [to; first(L)]; %#ok<AGROW>
  end
  A = sparse(from, to, 1, p, p);
  labels = component_labels(A + A.');
end

function e = diagonal_penalty(pen, idx, l1, w)
  % l1*c_k(i,i)/w_k for the variables idx (n-by-K) with 'PenalizeDiagonal',
  % else zeros.
  K = numel(w);
  e = zeros(numel(idx), K);
  if isempty(pen) || ~pen.penalizeDiagonal || l1 == 0 || isempty(idx)
    return;
  end
  cw = ones(numel(idx), K);
  if ~isempty(pen.weights)
    at = bsxfun(@plus, (idx(:) - 1) * (size(pen.weights, 1) + 1) + 1, ...
                numel(pen.weights(:, :, 1)) * (0:size(pen.weights, 3) - 1));
    cw = bsxfun(@times, cw, pen.weights(at));
  end
  e = bsxfun(@rdivide, l1 * cw, w);
  e(cw == 0) = 0;
end

function b = block_penalty(pen, idx)
  % The penalty of the variables idx: their own weights.
  b = pen;
  if ~isempty(pen) && ~isempty(pen.weights)
    b.weights = pen.weights(idx, idx, :);
  end
end

function [labels, blocks] = screen_blocks(problem, l1, l2)
  % The connected components of the entries screening keeps, on w_k*S_k/c
  % (or tile by tile from the data): dividing by a power of two is exact, so
  % the test decides as it would on w_k*S_k with the weights themselves.
  % Another penalty: PENALTYSCREEN on the whole stack.
  w = problem.w / problem.unit;
  if ~problem.penalty.plain
    labels = component_labels(penaltyscreen(weighted_stack(problem, problem.unit), l1, l2, ...
                                            rmfield(problem.penalty, 'plain')));
  elseif isempty(problem.S)
    labels = datascreen(problem.X, w, l1, l2, false, max(1, blasthreads()));
  else
    wS = bsxfun(@times, problem.S, reshape(w, 1, 1, numel(w)));
    M = screening(wS, l1, l2);
    clear wS;
    labels = component_labels(M);
  end
  [labels, blocks] = labels_and_blocks(labels);
end

function [labels, blocks] = labels_and_blocks(labels)
  labels = reshape(labels, 1, []);
  % Each block's variables in increasing order, in O(p log p).
  [~, o] = sort(labels);
  blocks = mat2cell(o, 1, accumarray(labels(:), 1).');
end

function sub = layer_of(problem, k)
  % Layer k as a problem of one layer, for its own screening.
  sub = problem;
  sub.K = 1;
  sub.w = problem.w(k);
  sub.nk = problem.nk(k);
  sub.d = problem.d(:, k);
  sub.penalty = layer_penalty(problem.penalty, k);
  if isempty(problem.S)
    sub.X = problem.X(k);
  else
    sub.S = problem.S(:, :, k);
  end
end

function pen = layer_penalty(pen, k)
  % Layer k's own weights, when they are given per layer.
  if ~isempty(pen.weights) && size(pen.weights, 3) > 1
    pen.weights = pen.weights(:, :, k);
  end
end

function Sb = block_covariance(problem, idx, c)
  % S(idx, idx, :)/c, a layer at a time so that no second stack is made.
  K = problem.K;
  q = numel(idx);
  Sb = zeros(q, q, K);
  for k = 1:K
    if ~isempty(problem.S)
      Sb(:, :, k) = problem.S(idx, idx, k) / c;
      continue;
    end
    Xk = problem.X{k}(:, idx);
    C = (Xk.' * Xk) / problem.nk(k);
    C = (C + C.') / 2;
    C(1:q + 1:end) = problem.d(idx, k);
    Sb(:, :, k) = C / c;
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

function Sb = job_covariance(problem, in, c)
  Sb = block_covariance(problem, in.idx, c);
  if ~isempty(in.keep)
    Sb = bsxfun(@times, Sb, in.keep);
  end
end

function out = summarise(out, Sb, sparseForm)
  % What the fit needs of a block's solution beyond Theta: trace(S_k*Z_k),
  % ||Z||_F^2 and the edges; with SPARSEFORM the solution itself becomes a
  % cell of sparse layers, so that a fit of many blocks never holds them all
  % dense.
  Z = out.Z;
  K = size(Z, 3);
  out.traceS = layer_traces(Sb, Z);
  out.extent2 = sum(Z(:) .^ 2);
  out.edges = zeros(1, K);
  for k = 1:K
    out.edges(k) = nnz(tril(Z(:, :, k), -1));
  end
  if sparseForm
    layers = cell(1, K);
    for k = 1:K
      layers{k} = sparse(Z(:, :, k));
    end
    out.Z = layers;
  end
end

function tr = layer_traces(Sb, Z)
  K = size(Z, 3);
  tr = zeros(1, K);
  for k = 1:K
    tr(k) = sum(sum(Sb(:, :, k) .* Z(:, :, k)));
  end
end

function Theta = assemble(problem, input, output, single, t)
  % Dense p-by-p-by-K, or with LowMemory a 1-by-K cell of sparse layers
  % built from the blocks' entries, one layer at a time.
  [p, K, c] = deal(problem.p, problem.K, problem.unit);
  jobs = 1:numel(input);
  if ~problem.lowMemory
    Theta = zeros(p, p, K);
    for j = jobs
      idx = input{j}.idx;
      Theta(idx, idx, :) = output{j}.Z / c;
      output{j}.Z = [];
    end
    at = bsxfun(@plus, (single(:) - 1) * (p + 1) + 1, p * p * (0:K - 1));
    Theta(at) = t;
    return;
  end
  Theta = cell(1, K);
  for k = 1:K
    parts = cell(3, numel(jobs) + 1);
    for j = jobs
      idx = input{j}.idx;
      [r, s, v] = find(output{j}.Z{k});
      output{j}.Z{k} = [];
      parts(:, j) = {idx(r(:)).', idx(s(:)).', v(:) / c};
    end
    parts(:, end) = {single(:), single(:), t(:, k)};
    Theta{k} = sparse(vertcat(parts{1, :}), vertcat(parts{2, :}), vertcat(parts{3, :}), p, p);
  end
end

function groups = group_blocks(sizes, small, most)
  % Indices into SIZES (decreasing): a block above SMALL variables alone,
  % the smaller ones packed in order into groups of at most MOST variables.
  groups = {};
  open = [];
  total = 0;
  for i = 1:numel(sizes)
    if sizes(i) > small
      groups{end + 1} = i; %#ok<AGROW>
      continue;
    end
    if total + sizes(i) > most
      groups{end + 1} = open; %#ok<AGROW>
      open = [];
      total = 0;
    end
    open(end + 1) = i; %#ok<AGROW>
    total = total + sizes(i);
  end
  if ~isempty(open)
    groups{end + 1} = open;
  end
end

function keep = block_mask(sizes)
  % The block-diagonal pattern of consecutive blocks of SIZES.
  labels = repelem(1:numel(sizes), sizes);
  keep = double(bsxfun(@eq, labels.', labels));
end
