function [output, clock] = run_jobs(fn, problem, jobs, l1, l2, opts, clock)
% RUN_JOBS  Solve the jobs PLAN_JOBS made, here one after another or on workers.
%
%   [OUTPUT, CLOCK] = RUN_JOBS(FN, PROBLEM, JOBS, l1, l2, OPTS, CLOCK):
%   OUTPUT{j} is SOLVE_BLOCK's result for JOBS{j} with what the fit needs of
%   it beyond Theta (SUMMARISE); with LowMemory each solution is kept as
%   sparse layers, so that a fit of many blocks never holds them all dense.
  c = problem.unit;
  w = problem.w;
  output = cell(1, numel(jobs));
  if (problem.cluster || opts.Parallel > 1) && numel(jobs) > 1
    % The workers need every block's covariance at once.
    for j = 1:numel(jobs)
      jobs{j}.S = job_covariance(problem, jobs{j}, c);
    end
    [output, clock] = solve_parallel(fn, jobs, w, l1, l2, opts.Parallel, clock);
    for j = 1:numel(jobs)
      output{j} = summarise(output{j}, jobs{j}.S, problem.lowMemory);
      jobs{j}.S = [];
    end
    return;
  end
  % One block's covariance at a time, formed just before its solve.
  caller = blas_threads();
  restore = onCleanup(@() blas_threads(caller));
  heartbeat = isfield(opts, 'heartbeat') && opts.heartbeat;
  for j = 1:numel(jobs)
    jobs{j}.S = job_covariance(problem, jobs{j}, c);
    % Small blocks run faster on one BLAS thread than on many.
    blas_threads(blas_threads('block', numel(jobs{j}.idx), caller));
    blockClock = clock;
    % A path's point: only the blocks that take a while speak.
    blockClock.on = clock.on || (heartbeat && numel(jobs{j}.idx) >= 500);
    [out, blockClock] = solve_block(jobs{j}, w, l1, l2, blockClock);
    clock.last = blockClock.last;
    output{j} = summarise(out, jobs{j}.S, problem.lowMemory);
    jobs{j}.S = [];
    clear out;
  end
end

function Sb = job_covariance(problem, job, c)
  Sb = block_covariance(problem, job.idx, c);
  if ~isempty(job.keep)
    Sb = bsxfun(@times, Sb, job.keep);
  end
end

function out = summarise(out, Sb, sparseForm)
  % trace(S_k*Z_k), ||Z||_F and the edges of a block's solution; with
  % SPARSEFORM the solution itself becomes a cell of sparse layers.
  Z = out.Z;
  [q, ~, K] = size(Z);
  out.traceS = reshape(sum(sum(Sb .* Z, 1), 2), 1, K);
  low = tril(true(q), -1);
  layers = reshape(Z, q * q, K);
  out.edges = full(sum(layers(low(:), :) ~= 0, 1));
  out.extent = norm(Z(:));
  if sparseForm
    layers = cell(1, K);
    for k = 1:K
      layers{k} = sparse(Z(:, :, k));
    end
    out.Z = layers;
  end
end
