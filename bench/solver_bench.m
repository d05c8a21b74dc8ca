function solver_bench(moduleDir, sourceDir, workDir, varargin)
% SOLVER_BENCH  fused_precision against R's glasso, and the pieces of its time.
%
%   SOLVER_BENCH(MODULEDIR, SOURCEDIR, WORKDIR, 'Name', value, ...) runs, on
%   seeded data, side by side in one run:
%     1. lambda2 = 0, K = 2, n_k = p/2, weights that leave a large block:
%        fused_precision at its default tolerance and glasso at its default
%        threshold, each against a tight reference (glasso at thr 1e-12), and
%        both timed again at matched accuracy;
%     2. lambda2 > 0 with K = 3 on the same sizes, with and without
%        screening, against the lambda2 = 0 fit of the same data;
%     3. the pieces: the Theta step against Octave's eig, OpenBLAS against
%        the reference BLAS, and the parallel speed-up on many blocks;
%     4. the cost of the certified stop (STOP_COST_BENCH);
%     5. the peak memory of one fit in copies of the stack, at p = 3000 with
%        K = 2 and p = 2000 with K = 4, and the largest p of one block that
%        fits in 24 GB (MEMORY_BENCH);
%     6. the dense end, at one BLAS thread for every program: lambda2 = 0 at
%        about 3, 30, 100 and 200 edges per variable, ours against
%        glasso and huge (where installed) at matched accuracy;
%     7. warm paths: a warm-started lambda1 sweep of fused_precision against
%        glasso's (start = "warm", w.init, wi.init) over the same points;
%     8. many small layers: K = 15, p = 60, n_k = 10 from the data, one
%        joint fit (its time split into the solver's and the toolbox's)
%        against glasso layer by layer, at the defaults and at matched
%        accuracy, with edges per variable;
%     9. the penalties ('Fusion' 'all' and 'group', 'PenalizeDiagonal',
%        'PenaltyWeights') against the chain at p = 'PenaltyP', K in
%        'PenaltyK', with the optimality violation of 'all' and 'group'.
%   Options: 'Sizes' (default [200 500 1000]), 'Sections' (default 1:9),
%   'ParallelP' (default 2000), 'Workers' (default [2 4 8]), 'DenseCases'
%   (rows [p K] of section 6, default [1000 1; 500 2]), 'PenaltyP' (default
%   500), 'PenaltyK' (default [3 6]).
%   The peers are timed inside R (their start-up and the file exchange are
%   not counted); fused_precision by its own clock, screening included.

  opts = struct('Sizes', [200 500 1000], 'Sections', 1:9, 'ParallelP', 2000, 'Workers', [2 4 8], ...
                'DenseCases', [1000 1; 500 2], 'PenaltyP', 500, 'PenaltyK', [3 6]);
  for i = 1:2:numel(varargin)
    opts.(varargin{i}) = varargin{i + 1};
  end
  addpath(fullfile(sourceDir, 'toolbox'));
  addpath(fullfile(sourceDir, 'tests', 'octave'));   % seeded_layers
  addpath(moduleDir);
  [threads, library] = blasthreads();
  fprintf('machine: %d cores, BLAS %s with %d threads, %s\n', nproc(), library, threads, version_text());

  if any(opts.Sections == 1)
    against_glasso(opts.Sizes, sourceDir);
  end
  if any(opts.Sections == 2)
    with_fusion(opts.Sizes);
  end
  if any(opts.Sections == 3)
    pieces(moduleDir, sourceDir, opts);
  end
  if any(opts.Sections == 4)
    stop_cost_bench(opts.Sizes);
  end
  if any(opts.Sections == 5)
    memory_bench(3000, 2);
    memory_bench(2000, 4);
  end
  peers = fullfile(sourceDir, 'bench', 'solver_peers.R');
  if any(opts.Sections == 6)
    dense_end(opts.DenseCases, peers, workDir);
  end
  if any(opts.Sections == 7)
    warm_path(peers, workDir);
  end
  if any(opts.Sections == 8)
    many_layers(sourceDir);
  end
  if any(opts.Sections == 9)
    penalty_costs(opts.PenaltyP, opts.PenaltyK);
  end
end

function penalty_costs(p, Ks)
  % Each penalty on the data and weights of section 2 (lambda2 = lambda1/2),
  % its time against the chain's, and for 'all' and 'group' the largest
  % violation of their optimality conditions (PENALTY_KKT_VIOLATION, written
  % apart from the solver) relative to max_k w_k*max|S_k|, at the default
  % tolerance (1e-6).
  fprintf('\n9. The penalties against the chain, p = %d, lambda2 = lambda1/2\n', p);
  % Screened (blocks) and whole (one block of p variables: the solver's own
  % cost, where the penalties differ most).
  fprintf('%3s %-24s %9s %9s %6s %7s %8s %13s %7s | %9s %6s %7s | %10s\n', 'K', 'penalty', 'lambda1', 'time [s]', ...
          'iter.', 'blocks', 'largest', 'edges (mean)', '/chain', 'whole [s]', 'iter.', '/chain', 'KKT viol.');
  for K = Ks
    [X, lambda1] = workload(p, K, 11);
    lambda2 = 0.5 * lambda1;
    S = sample_covariances(X);
    rand('twister', 4);
    C = 0.5 + rand(p);
    C = (C + C.') / 2;
    runs = {'chain', {}
            'all', {'Fusion', 'all'}
            'group', {'Fusion', 'group'}
            'chain, PenalizeDiagonal', {'PenalizeDiagonal', true}
            'chain, PenaltyWeights', {'PenaltyWeights', C}
            'all, PenaltyWeights', {'Fusion', 'all', 'PenaltyWeights', C}};
    base = NaN;
    baseWhole = NaN;
    for r = 1:size(runs, 1)
      % The least of three runs: the machine may be shared.
      fit = fused_precision(X, lambda1, lambda2, runs{r, 2}{:});
      for again = 1:2
        t = fused_precision(X, lambda1, lambda2, runs{r, 2}{:});
        fit.time = min(fit.time, t.time);
      end
      whole = fused_precision(X, lambda1, lambda2, 'Screening', false, runs{r, 2}{:});
      t = fused_precision(X, lambda1, lambda2, 'Screening', false, runs{r, 2}{:});
      whole.time = min(whole.time, t.time);
      if r == 1
        base = fit.time;
        baseWhole = whole.time;
      end
      viol = NaN;
      o = struct(runs{r, 2}{:});
      if isfield(o, 'Fusion')
        W = [];
        if isfield(o, 'PenaltyWeights')
          W = o.PenaltyWeights;
        end
        pen = struct('fusion', o.Fusion, 'weights', W, 'penalizeDiagonal', false);
        viol = max(kkt_violation(fit.Theta, S, fit.weights, lambda1, lambda2, pen), ...
                   kkt_violation(whole.Theta, S, fit.weights, lambda1, lambda2, pen));
      end
      fprintf('%3d %-24s %9.4g %9.3f %6d %7d %8d %13.1f %7.2f | %9.3f %6d %7.2f | %10.2e\n', K, runs{r, 1}, ...
              lambda1, fit.time, fit.iterations, max(fit.blocks), max(accumarray(fit.blocks(:), 1)), ...
              mean(fit.edges), fit.time / base, whole.time, whole.iterations, whole.time / baseWhole, viol);
    end
  end
end

function [X, lambda1, blocks] = workload(p, K, seed)
  % n_k = p/2 samples per layer; the largest weight (on a decreasing grid
  % of glasso-scale penalties) whose screening leaves a block of at least
  % half the variables.
  n = repmat(p / 2, 1, K);
  X = seeded_layers(p, n, seed);
  S = zeros(p, p, K);
  for k = 1:K
    Xc = bsxfun(@minus, X{k}, mean(X{k}, 1));
    S(:, :, k) = (Xc.' * Xc) / n(k);
  end
  for rho = [0.5 0.4 0.35 0.3 0.25 0.2 0.15 0.1]
    lambda1 = rho * n(1);
    M = screening(bsxfun(@times, S, reshape(n, 1, 1, K)), lambda1, 0);
    blocks = block_sizes(M);
    if max(blocks) >= p / 2
      return;
    end
  end
end

function against_glasso(sizes, sourceDir)
  fprintf('\n1. lambda2 = 0, K = 2, n_k = p/2: fused_precision against glasso (errors against glasso at thr 1e-12)\n');
  fprintf('%6s %9s %7s %8s | %10s %9s | %10s %9s | %-32s %9s\n', 'p', 'lambda1', 'block', 'edges', ...
          'ours [s]', 'rel.err', 'glasso [s]', 'rel.err', 'matched accuracy', 'ours/gl.');
  for p = sizes
    K = 2;
    [X, lambda1, blocks] = workload(p, K, 7);
    S = sample_covariances(X);
    n = p / 2;
    reference = glasso(sourceDir, S, lambda1 / n, 1e-12);
    fit = fused_precision(X, lambda1, 0);
    ours = fit.time;
    oursErr = rel_error(fit.Theta, reference.Theta);
    gl = glasso(sourceDir, S, lambda1 / n, 1e-4);
    glErr = rel_error(gl.Theta, reference.Theta);
    [matched, ratio] = matched_accuracy(ours, oursErr, gl.time, glErr, ...
                                        @(tol) ours_at(X, lambda1, 0, {'Tolerance', tol}, reference.Theta, 1), ...
                                        @(thr) glasso_at(sourceDir, S, lambda1 / n, thr, reference.Theta));
    fprintf('%6d %9.4g %7d %8d | %10.3f %9.1e | %10.3f %9.1e | %-32s %9.2f\n', p, lambda1, ...
            max(blocks), sum(fit.edges), ours, oursErr, gl.time, glErr, matched, ratio);
  end
end

function with_fusion(sizes)
  fprintf('\n2. K = 3, lambda2 > 0 against lambda2 = 0 on the same data\n');
  fprintf('%6s %9s %9s | %-26s | %-34s | %-34s | %9s\n', 'p', 'lambda1', 'lambda2', ...
          'lambda2 = 0: time, iter.', 'lambda2 > 0 screened: time, iter., blocks', ...
          'lambda2 > 0 whole: time, iter.', 'fused/0');
  for p = sizes
    K = 3;
    [X, lambda1] = workload(p, K, 11);
    lambda2 = 0.5 * lambda1;
    plain = fused_precision(X, lambda1, 0);
    fused = fused_precision(X, lambda1, lambda2);
    whole = fused_precision(X, lambda1, lambda2, 'Screening', false);
    fprintf('%6d %9.4g %9.4g | %10.3f s %8d it. | %10.3f s %8d it. %6d blocks | %10.3f s %8d it.          | %9.2f\n', ...
            p, lambda1, lambda2, plain.time, plain.iterations, fused.time, fused.iterations, ...
            max(fused.blocks), whole.time, whole.iterations, fused.time / plain.time);
  end
end

function pieces(moduleDir, sourceDir, opts)
  fprintf('\n3a. The Theta step of one layer: thetastep against the same closed form by Octave''s eig\n');
  fprintf('%6s %12s %12s %8s %12s\n', 'p', 'eig [s]', 'thetastep [s]', 'speed-up', 'max diff');
  for p = opts.Sizes
    rand('twister', p);
    A = randn(p);
    A = (A + A.') / 2;
    B = randn(p, 2 * p);
    S = B * B.' / (2 * p);
    S = (S + S.') / 2;
    w = 100;
    rho = 3;
    reps = max(1, round(2e8 / p^3));
    tic;
    for r = 1:reps
      [Q, D] = eig(rho * A - w * S);
      d = diag(D);
      t = (d + sqrt(d .^ 2 + 4 * rho * w)) / (2 * rho);
      T1 = Q * diag(t) * Q.';
    end
    eigTime = toc / reps;
    if exist('thetastep', 'file') == 3
      tic;
      for r = 1:reps
        T2 = thetastep(A, S, w, rho);
      end
      stepTime = toc / reps;
      gap = max(abs(T1(:) - T2(:))) / max(abs(T1(:)));
    else
      stepTime = NaN;
      gap = NaN;
    end
    fprintf('%6d %12.4f %12.4f %8.2f %12.1e\n', p, eigTime, stepTime, eigTime / stepTime, gap);
  end

  fprintf('\n3b. OpenBLAS against the reference BLAS and LAPACK (p = 500, K = 2, lambda2 = 0)\n');
  octave = fullfile(__octave_config_info__('bindir'), 'octave-cli');
  script = sprintf(['addpath(''%s''); addpath(''%s''); addpath(''%s''); ' ...
                    'X = seeded_layers(500, [250 250], 7); A = randn(1000); tic; B = A * A.''; mm = toc; ' ...
                    'tic; R = chol(B + 1000 * eye(1000)); ch = toc; ' ...
                    'f = fused_precision(X, 0.25 * 250, 0); [n, lib] = blasthreads(); ' ...
                    'printf(''%%-16s %%8.3f %%8.3f %%10.3f\\n'', lib, mm, ch, f.time);'], ...
                   fullfile(sourceDir, 'toolbox'), fullfile(sourceDir, 'tests', 'octave'), moduleDir);
  fprintf('%-16s %8s %8s %10s\n', 'BLAS', 'A*A [s]', 'chol [s]', 'fit [s]');
  system(sprintf('"%s" --no-gui --norc --no-history --quiet --eval "%s"', octave, script));
  reference = '/usr/lib/x86_64-linux-gnu/blas:/usr/lib/x86_64-linux-gnu/lapack';
  system(sprintf('LD_LIBRARY_PATH=%s "%s" --no-gui --norc --no-history --quiet --eval "%s"', reference, octave, script));

  fprintf('\n3c. Parallel blocks: p = %d, K = 2, n_k = p/2, groups of 250 variables\n', opts.ParallelP);
  p = opts.ParallelP;
  X = seeded_layers(p, [p / 2, p / 2], 13, 250);
  lambda1 = 0.15 * p / 2;
  threads = blasthreads();
  serial = fused_precision(X, lambda1, 0);
  blasthreads(1);
  single = fused_precision(X, lambda1, 0);
  % The share of the block solves themselves, the part workers can share.
  S = sample_covariances(X);
  solves = 0;
  for b = 1:max(single.blocks)
    idx = find(single.blocks == b);
    if numel(idx) > 1
      tic;
      proxnewton(S(idx, idx, :), [p / 2, p / 2], lambda1, 0, [], 1e-6, 200, tau_of(S, p / 2), '');
      solves = solves + toc;
    end
  end
  blasthreads(threads);
  fprintf('%d blocks, largest %d; the block solves alone take %.3f s of the serial fit at 1 BLAS thread\n', ...
          max(serial.blocks), max(accumarray(serial.blocks(:), 1)), solves);
  fprintf('%-40s %10s %9s %10s %9s\n', 'run', 'time [s]', 'speed-up', 'again [s]', 'speed-up');
  fprintf('%-40s %10.3f %9.2f\n', sprintf('serial, %d BLAS threads', threads), serial.time, 1);
  fprintf('%-40s %10.3f %9.2f\n', 'serial, 1 BLAS thread', single.time, serial.time / single.time);
  parallel_runs(X, lambda1, serial.time, threads, opts.Workers);
end

function parallel_runs(X, lambda1, serialTime, threads, workers)
  % The first call at N starts the N worker processes; the package keeps
  % them for the next call at the same N, as along a path.
  for N = workers
    try
      first = fused_precision(X, lambda1, 0, 'Parallel', N);
      again = fused_precision(X, lambda1, 0, 'Parallel', N);
      fprintf('%-40s %10.3f %9.2f %10.3f %9.2f\n', sprintf('%d workers, %d BLAS thread(s) each', ...
              N, max(1, min(threads, floor(nproc() / N)))), ...
              first.time, serialTime / first.time, again.time, serialTime / again.time);
    catch err
      fprintf('%8d   failed: %s\n', N, err.message);
    end
  end
end

function tau = tau_of(S, w)
  % The residual's step, as fused_precision fixes it for equal weights w.
  [p, ~, K] = size(S);
  d = zeros(p, K);
  for k = 1:K
    d(:, k) = diag(S(:, :, k));
  end
  tau = mean(1 ./ d(:))^2 / w;
end

% ---- 4 to 6: the dense end, warm paths and many layers, one BLAS thread each.

function rho = dense_weights(p)
  % glasso-scale weights (lambda1 = rho*n_k) that give about 3, 30, 100 and
  % 200 edges per variable (fit.edges/p) on seeded_layers(p, p/2, 7);
  % measured here, and the table prints what each gives. At p = 500 the
  % last is 80% of all pairs, so p = 500 stops at 100.
  switch p
    case 500
      rho = [0.13 0.07 0.025];
    case 1000
      rho = [0.092 0.058 0.034 0.017];
    otherwise
      rho = [0.092 0.058 0.034 0.017];
  end
end

function dense_end(cases, peers, workDir)
  threads = blasthreads();
  blasthreads(1);
  cleanup = onCleanup(@() blasthreads(threads));
  haveHuge = r_has(peers, workDir, 'huge');
  fprintf(['\n6. The dense end: lambda2 = 0, n_k = p/2, one BLAS thread each; rel. errors against ours at tol 1e-10\n' ...
           '   (edges/var.: fit.edges/p, the pairs i<j with Theta(i,j) ~= 0 per variable, averaged over the layers)\n']);
  fprintf('%5s %2s %6s %6s | %-18s | %-18s | %-18s | %-34s %9s\n', 'p', 'K', 'rho', 'e/var', ...
          'ours tol 1e-6', 'glasso thr 1e-4', 'huge', 'ours matched to the fastest peer', 'ours/peer');
  for c = 1:size(cases, 1)
    p = cases(c, 1);
    K = cases(c, 2);
    n = p / 2;
    X = seeded_layers(p, repmat(n, 1, K), 7);
    S = sample_covariances(X);
    for rho = dense_weights(p)
      lambda1 = rho * n;
      ref = fused_precision(S, lambda1, 0, 'SampleSizes', repmat(n, 1, K), 'Tolerance', 1e-10);
      ours = fused_precision(S, lambda1, 0, 'SampleSizes', repmat(n, 1, K));
      oursErr = rel_fro(ours.Theta, ref.Theta);
      gl = peer_run(peers, workDir, 'glasso', S, rho, 1e-4);
      glErr = rel_fro(gl.Theta, ref.Theta);
      best = struct('name', 'glasso', 'time', sum(gl.time(:)), 'err', glErr);
      hugeText = '(not installed)';
      if haveHuge
        hu = peer_run(peers, workDir, 'huge', S, rho, 0);
        huErr = rel_fro(hu.Theta, ref.Theta);
        hugeText = sprintf('%7.3f s %8.1e', sum(hu.time(:)), huErr);
        if sum(hu.time(:)) < best.time
          best = struct('name', 'huge', 'time', sum(hu.time(:)), 'err', huErr);
        end
      end
      [tol, matched] = ours_matched(S, lambda1, n, K, ref.Theta, best.err, ours);
      fprintf('%5d %2d %6.3f %6.1f | %7.3f s %8.1e | %7.3f s %8.1e | %-18s | %-6s: tol %.1e, %8.3f s %9.2f\n', ...
              p, K, rho, mean(ref.edges) / p, ours.time, oursErr, sum(gl.time(:)), glErr, hugeText, ...
              best.name, tol, matched, matched / best.time);
    end
  end
end

function [tol, t] = ours_matched(S, lambda1, n, K, reference, target, ours)
  % The loosest tolerance of ours, in steps of half a decade, whose result
  % is at least as accurate as the peer's, and its time. From the default
  % 1e-6 (the fit OURS) looser while that holds, or else tighter until it does.
  good = @(f) rel_fro(f.Theta, reference) <= target;
  fit = @(tol) fused_precision(S, lambda1, 0, 'SampleSizes', repmat(n, 1, K), 'Tolerance', tol);
  tol = 1e-6;
  t = ours.time;
  if good(ours)
    for e = 5.5:-0.5:2
      f = fit(10 ^ -e);
      if ~good(f)
        return;
      end
      tol = 10 ^ -e;
      t = f.time;
    end
  else
    for e = 6.5:0.5:11
      tol = 10 ^ -e;
      f = fit(tol);
      t = f.time;
      if good(f)
        return;
      end
    end
  end
end

function warm_path(peers, workDir)
  % The same ten lambda1 points, large to small, each fit started from the
  % one before: fused_precision with 'Start' (lambda2 = 0, K = 3 layers)
  % against glasso's warm starts layer by layer.
  threads = blasthreads();
  blasthreads(1);
  cleanup = onCleanup(@() blasthreads(threads));
  p = 500;
  K = 3;
  n = p / 2;
  X = seeded_layers(p, repmat(n, 1, K), 17);
  S = sample_covariances(X);
  rhos = exp(linspace(log(0.2), log(0.04), 10));
  fprintf('\n7. Warm path: p = %d, K = %d, n_k = %d, lambda2 = 0, ten lambda1 points, one BLAS thread each\n', p, K, n);
  gl = peer_run(peers, workDir, 'path', S, rhos, 1e-4);
  fprintf('%7s %7s | %10s %9s | %10s | %9s\n', 'rho', 'e/var', 'ours [s]', 'rel.diff', 'glasso [s]', 'ours/gl.');
  fit = [];
  total = [0 0];
  for m = 1:numel(rhos)
    if isempty(fit)
      fit = fused_precision(S, rhos(m) * n, 0, 'SampleSizes', repmat(n, 1, K));
    else
      fit = fused_precision(S, rhos(m) * n, 0, 'SampleSizes', repmat(n, 1, K), 'Start', fit);
    end
    glTheta = reshape(gl.Theta(:, :, m, :), p, p, K);
    % Ours and glasso's against each other: the two runs must solve the same problems.
    diffs = rel_fro(fit.Theta, glTheta);
    glTime = sum(gl.time(m, :));
    total = total + [fit.time, glTime];
    fprintf('%7.4f %7.1f | %10.3f %9.1e | %10.3f | %9.2f\n', rhos(m), mean(fit.edges) / p, fit.time, ...
            diffs, glTime, fit.time / glTime);
  end
  tic;
  % The weights of the fits above (w_k = n_k, the path's default being
  % sqrt(n_k), under which rho*n_k leaves every point empty).
  path = fused_precision_path(S, rhos * n, 0, 'SampleSizes', repmat(n, 1, K), 'Weights', 'samples');
  pathTime = toc;
  fprintf('%7s %7s | %10.3f %9s | %10.3f | %9.2f\n', 'all', '', total(1), '', total(2), total(1) / total(2));
  fprintf(['fused_precision_path over the same points (scores included; %.1f to %.1f edges per ' ...
           'variable): %.3f s, %.2f of glasso''s sweep\n'], min(mean(path.edges, 3)) / p, ...
          max(mean(path.edges, 3)) / p, pathTime, pathTime / total(2));
end

function many_layers(sourceDir)
  % Time courses: K = 15 layers of 10 samples each, p = 60, fitted from the
  % data as a user calls it, against glasso on each layer. The call's time
  % is split into the solver's (proxnewton, by Octave's profiler) and the
  % toolbox's (the rest); the accuracy of each program is its largest
  % error relative to a tight solve of the same problem (ours at Tolerance
  % 1e-10, glasso at thr 1e-12), and at matched accuracy the looser of the
  % two is tightened until it is as accurate as the other.
  threads = blasthreads();
  blasthreads(1);
  cleanup = onCleanup(@() blasthreads(threads));
  p = 60;
  K = 15;
  n = 10;
  X = seeded_layers(p, repmat(n, 1, K), 23);
  S = sample_covariances(X);
  fprintf(['\n8. Many layers: K = %d, p = %d, n_k = %d from the data, one BLAS thread each ' ...
           '(medians of 7 for both programs; rel.err against a tight solve)\n'], K, p, n);
  fprintf('%5s %7s %6s | %9s %9s %9s %8s | %10s %8s | %-27s %8s %8s\n', 'rho', 'lambda2', 'e/var', ...
          'ours [s]', 'solver', 'toolbox', 'rel.err', 'glasso [s]', 'rel.err', 'matched accuracy', ...
          'default', 'matched');
  for rho = [0.4 0.2]
    lambda1 = rho * n;    % w_k = n_k: layer k is glasso with rho = lambda1/n_k
    tight = glasso(sourceDir, S, rho, 1e-12);
    gl = glasso(sourceDir, S, rho, 1e-4, 7);
    for lambda2 = [0, 0.5 * lambda1]
      [ours, fit, solver] = timed_fit(X, lambda1, lambda2, {}, 7);
      reference = fused_precision(X, lambda1, lambda2, 'Tolerance', 1e-10);
      if lambda2 == 0
        reference = struct('Theta', tight.Theta);
      end
      oursErr = rel_error(fit.Theta, reference.Theta);
      glErr = rel_error(gl.Theta, tight.Theta);
      [matched, ratio] = matched_accuracy(ours, oursErr, gl.time, glErr, ...
                                          @(tol) ours_at(X, lambda1, lambda2, {'Tolerance', tol}, reference.Theta, 7), ...
                                          @(thr) glasso_at(sourceDir, S, rho, thr, tight.Theta, 7));
      fprintf('%5.2f %7.3g %6.2f | %9.4f %9.4f %9.4f %8.1e | %10.4f %8.1e | %-27s %8.2f %8.2f\n', rho, ...
              lambda2, mean(fit.edges) / p, ours, solver, ours - solver, oursErr, ...
              gl.time, glErr, matched, ours / gl.time, ratio);
    end
  end
  fprintf(['glasso solves each layer on its own (lambda2 = 0); at lambda2 > 0 it is the yardstick of ' ...
           'the layer-by-layer cost, its accuracy that of its own problem.\n']);
end

function [text, ratio] = matched_accuracy(ours, oursErr, theirs, theirErr, oursAt, glassoAt)
  % The looser of the two programs tightened ten times a step until it is
  % as accurate as the other: OURSAT(tol) and GLASSOAT(thr) give the time
  % and the error of a run; RATIO is ours over glasso's at matched accuracy.
  if oursErr > theirErr
    tol = 1e-6;
    while oursErr > theirErr && tol > 1e-13
      tol = tol / 10;
      [ours, oursErr] = oursAt(tol);
    end
    text = sprintf('ours at tol %.0e: %.4f s', tol, ours);
  else
    thr = 1e-4;
    while theirErr > oursErr && thr > 1e-13
      thr = thr / 10;
      [theirs, theirErr] = glassoAt(thr);
    end
    text = sprintf('glasso at thr %.0e: %.4f s', thr, theirs);
  end
  ratio = ours / theirs;
end

function [t, err] = ours_at(X, lambda1, lambda2, options, reference, runs)
  [t, fit] = timed_fit(X, lambda1, lambda2, options, runs);
  err = rel_error(fit.Theta, reference);
end

function [t, err] = glasso_at(sourceDir, S, rho, thr, reference, runs)
  r = glasso(sourceDir, S, rho, thr, runs);
  t = r.time;
  err = rel_error(r.Theta, reference);
end

function [t, fit, solver] = timed_fit(X, lambda1, lambda2, options, runs)
  % The median time of RUNS calls, and with SOLVER the time of proxnewton
  % inside them (by Octave's profiler, in as many calls again).
  times = zeros(1, runs);
  for r = 1:runs
    fit = fused_precision(X, lambda1, lambda2, options{:});
    times(r) = fit.time;
  end
  t = median(times);
  if nargout < 3
    return;
  end
  profile('clear');
  profile('on');
  for r = 1:runs
    fused_precision(X, lambda1, lambda2, options{:});
  end
  profile('off');
  info = profile('info');
  at = strcmp({info.FunctionTable.FunctionName}, 'proxnewton');
  solver = sum([info.FunctionTable(at).TotalTime]) / runs;
end

function ok = r_has(peers, workDir, package)
  [status, ~] = system(sprintf('Rscript -e "suppressPackageStartupMessages(library(%s))" 2>&1', package));
  ok = status == 0;
end

function r = peer_run(peers, workDir, method, S, rho, thr)
  % bench/solver_peers.R at one BLAS thread: per layer and per rho its
  % seconds (m-by-K), and the estimates p-by-p-by-m-by-K.
  [p, ~, K] = size(S);
  m = numel(rho);
  in = [tempname(workDir) '.bin'];
  out = [tempname(workDir) '.bin'];
  fid = fopen(in, 'w');
  fwrite(fid, [p, K, m], 'double', 0, 'ieee-le');
  for k = 1:K
    fwrite(fid, [rho(:).', thr, reshape(S(:, :, k), 1, [])], 'double', 0, 'ieee-le');
  end
  fclose(fid);
  [status, text] = system(sprintf('OPENBLAS_NUM_THREADS=1 Rscript "%s" %s "%s" "%s" 2>&1', peers, method, in, out));
  delete(in);
  if status ~= 0
    error('solver_bench:peer', '%s failed: %s', method, text);
  end
  fid = fopen(out, 'r');
  v = reshape(fread(fid, Inf, 'double', 0, 'ieee-le'), 2 + p * p, m, K);
  fclose(fid);
  delete(out);
  r.time = reshape(v(1, :, :), m, K);
  r.Theta = reshape(v(3:end, :, :), p, p, m, K);
  for k = 1:K
    for j = 1:m
      G = r.Theta(:, :, j, k);
      r.Theta(:, :, j, k) = (G + G.') / 2;
    end
  end
end

function e = rel_fro(A, B)
  % Either argument may be a fit's Theta in either of its forms, or a
  % peer's p-by-p-by-1-by-K result.
  if isnumeric(A), A = reshape(A, size(A, 1), size(A, 2), []); end
  if isnumeric(B), B = reshape(B, size(B, 1), size(B, 2), []); end
  A = fused_stack(A);
  B = fused_stack(B);
  e = norm(A(:) - B(:)) / norm(B(:));
end

function r = glasso(sourceDir, S, rho, thr, runs)
  % With RUNS, the median time of that many runs (each timed inside R),
  % as ours is the median of its calls: single runs of a 10 ms solve move
  % by a third.
  if nargin < 5
    runs = 1;
  end
  times = zeros(1, runs);
  for i = 1:runs
    [r.Theta, seconds, ~, status, text] = glasso_peer(sourceDir, S, rho, thr);
    if status ~= 0
      error('solver_bench:glasso', 'glasso failed: %s', text);
    end
    times(i) = sum(seconds);
  end
  r.time = median(times);
end

function e = rel_error(A, B)
  e = max(abs(A(:) - B(:))) / max(abs(B(:)));
end

function sizes = block_sizes(M)
  % Connected components: the diagonal blocks of the symmetric
  % Dulmage-Mendelsohn permutation.
  [~, ~, r] = dmperm(sparse(M ~= 0) | speye(size(M, 1)));
  sizes = diff(r);
end

function t = version_text()
  t = sprintf('Octave %s', OCTAVE_VERSION);
end
