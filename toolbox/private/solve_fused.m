function [fit, notConverged, stalled] = solve_fused(fn, problem, lambda1, lambda2, opts, start)
% SOLVE_FUSED  Screen, plan, run and assemble one fit.
%
%   [FIT, NOTCONVERGED] = SOLVE_FUSED(FN, PROBLEM, lambda1, lambda2, OPTS, START)
%   solves the problem PREPARE_PROBLEM made at the given weights. OPTS has
%   the checked fields Tolerance, MaxIterations, Screening, Parallel and
%   Verbose (and heartbeat, for a path: a long point's large blocks speak);
%   START is a checked previous fit or []. FIT has the fields FUSED_PRECISION
%   documents but time and options; NOTCONVERGED lists the blocks that
%   ended uncertified, STALLED is true when one of them stopped before its
%   iteration limit (no step lowered the objective). A block whose iterates
%   grow without bound raises FN:noMinimizer.
%
%   The steps: SCREEN_BLOCKS splits the variables into independent blocks
%   (at lambda2 = 0 each layer may be solved on its own blocks instead, as
%   the problem PROBLEM_VIEW gives for it); PLAN_JOBS groups them into
%   solver calls with their starts and steps; RUN_JOBS solves them, one
%   after another or on workers; ASSEMBLE_FIT joins them and the single
%   variables into the fit.
%
%   The blocks are solved in units of PROBLEM.unit, a power of two near the
%   typical variance: S/unit, Theta*unit, lambda/unit have the same
%   minimiser, and dividing by a power of two is exact, so data of any
%   overall scale (1e-150 or 1e80) are solved as if they had variances near
%   one. Every lambda2 above the core's fusion bound (FUSION_BOUND) gives
%   the same, fully fused minimiser; the bound is used in its place.
  started = tic;
  lambda2Used = lambda2;
  if lambda2 > 0
    lambda2Used = min(lambda2, fusion_bound(problem, lambda1));
  end
  c = problem.unit;
  l1 = lambda1 / c;
  l2 = lambda2Used / c;
  [labels, blocks, byLayer] = screen_blocks(problem, l1, l2, opts.Screening);
  if byLayer
    [fit, notConverged, stalled] = solve_layers(fn, problem, lambda1, opts, start, started);
    fit.blocks = labels;
    return;
  end
  sizes = cellfun(@numel, blocks);
  clock = struct('on', opts.Verbose, 'last', tic);
  clock = progress_line(clock, true, ['%s: p = %d variables, K = %d layers; %d block(s), ' ...
                                      'largest %d, %d single variable(s)\n'], ...
                        fn, problem.p, problem.K, numel(blocks), max(sizes), sum(sizes == 1));
  check_memory(fn, problem, sizes, opts, start);
  jobs = plan_jobs(fn, problem, blocks, opts, start);
  [output, clock] = run_jobs(fn, problem, jobs, l1, l2, opts, clock);
  [fit, notConverged, stalled] = assemble_fit(fn, problem, blocks, jobs, output, l1);
  fit.blocks = labels;
  fit.lambda1 = lambda1;
  fit.lambda2 = lambda2;
  fit.lambda2Used = lambda2Used;
  if clock.on
    status = 'converged';
    if ~fit.converged
      status = 'NOT converged';
    end
    progress_line(clock, true, ['%s: %s after %d iteration(s) in %.2f s; residual %.2e, gap %.2e, ' ...
                                'objective %.10g, edges per layer %s\n'], ...
                  fn, status, fit.iterations, toc(started), fit.residual, fit.gap, fit.objective, ...
                  int2str(fit.edges));
  end
end

function [fit, notConverged, stalled] = solve_layers(fn, problem, lambda1, opts, start, started)
  % lambda2 = 0: each layer solved as a problem of its own, on its own
  % blocks; the fit joins them. Its blocks are the components of the
  % layers' graphs together, what screening the stack gives (the caller
  % sets them).
  K = problem.K;
  parts = cell(1, K);
  notConverged = [];
  stalled = false;
  for k = 1:K
    substart = [];
    if ~isempty(start)
      substart = struct('Theta', {{theta_layer(start.Theta, k)}});
    end
    [parts{k}, bad, stuck] = solve_fused(fn, problem_view(problem, 'layer', k), lambda1, 0, opts, substart);
    notConverged = union(notConverged, bad);
    stalled = stalled || stuck;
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
  fit.residual = norm(cellfun(@(f) f.residual, parts) .* extents) / norm(extents);
  fit.logdet = row_of('logdet');
  fit.traceS = row_of('traceS');
  fit.edges = row_of('edges');
  fit.lambda2 = 0;
  fit.lambda2Used = 0;
  fit.weights = problem.w;
  fit.sampleSizes = problem.nk;
  fit.scale = problem.scale;
  progress_line(struct('on', opts.Verbose, 'last', tic), true, ...
                '%s: %d layers solved one by one (lambda2 = 0) in %.2f s\n', fn, K, toc(started));
end

function check_memory(fn, problem, sizes, opts, start)
  % A block is solved on dense q-by-q-by-K arrays, about 4.5 of them
  % (docs/performance.md), and one more for a start that reaches the solver
  % dense (SPARSE_START). Past the memory there is, the system would kill
  % the host part way; say so before anything is allocated.
  arrays = 4.5;
  pen = [];
  if ~problem.penalty.plain
    pen = problem.penalty;
  end
  if ~isempty(start) && ~sparse_start(start, pen)
    arrays = 5.5;
  end
  sizes = sort(sizes(sizes > 1), 'descend');
  if isempty(sizes)
    return;
  end
  at = 1;
  if isnumeric(opts.Parallel)
    at = min(numel(sizes), max(1, opts.Parallel));
  end
  need = arrays * 8 * problem.K * sum(sizes(1:at) .^ 2);
  % A selection's workers fit alike problems at the same time: together
  % they must fit in the machine, whatever each sees free when it starts.
  together = 1;
  if isfield(opts, 'concurrentFits')
    together = opts.concurrentFits;
  end
  if need * together < 2^28 && isempty(getenv('FUSEDLAYERS_MEMORY_BYTES'))
    return;
  end
  [have, total] = available_memory(fn);
  if together > 1 && need * together > 0.9 * total
    error([fn ':outOfMemory'], ['the largest block of a half-sample''s fit has %d of the %d variables: ' ...
           'solving it takes about %s, and %d workers fit half-samples at the same time, %s in all, ' ...
           'where the machine has %s. Pass fewer workers (''Parallel''), a lambda1 grid that stops ' ...
           'above this density, or run on a machine with more memory.'], sizes(1), problem.p, ...
          bytes_text(need), together, bytes_text(need * together), bytes_text(total));
  end
  if need > have
    layers = sprintf('%d layers', problem.K);
    if problem.K == 1
      layers = 'one layer';
    end
    error([fn ':outOfMemory'], ['the largest block of this fit has %d of the %d variables, and solving ' ...
           'it takes about %s (%s of %d-by-%d, %d at a time) where %s are available. Pass a larger ' ...
           'lambda1 (fewer edges, smaller blocks), fewer workers, or run on a machine with more memory.'], ...
          sizes(1), problem.p, bytes_text(need), layers, sizes(1), sizes(1), at, bytes_text(have));
  end
end

function t = bytes_text(b)
  if b >= 1e9
    t = sprintf('%.1f GB', b / 1e9);
  else
    t = sprintf('%.1f MB', b / 1e6);
  end
end
