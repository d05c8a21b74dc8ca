function [output, clock] = solve_parallel(fn, input, w, lambda1, lambda2, workers, clock)
% SOLVE_PARALLEL  The blocks of INPUT (see SOLVE_BLOCK) on WORKERS workers.
%
%   Octave runs them with parcellfun of the parallel package, or with its
%   netcellfun when WORKERS holds the connections of PCONNECT; MATLAB with
%   parfor (on the current parallel pool, local or a cluster's). Each
%   worker's BLAS gets min(current, floor(cores/WORKERS)) threads, at least
%   one, so that workers and BLAS threads do not oversubscribe the cores;
%   with the same count per block the result is the serial one bit for bit.

  if isa(workers, 'pconnections')
    [output, clock] = solve_cluster(fn, input, w, lambda1, lambda2, workers, clock);
    return;
  end
  threads = blas_threads('workers', workers);
  % The workers' progress lines reach the same terminal.
  solve = @block_worker;
  output = parallel_map(fn, @(in) solve(in, w, lambda1, lambda2, threads, clock.on), input, workers);
  clock = progress_line(clock, true, '  %d blocks solved on %d workers, %d BLAS thread(s) each\n', ...
                        numel(input), workers, threads);
end

function [output, clock] = solve_cluster(fn, input, w, lambda1, lambda2, connections, clock)
  % netcellfun runs as many processes as each server has cores, so each
  % gets one BLAS thread. The servers see only functions on their path:
  % the job calls the public modules, and the result is judged here.
  job = @(in) {blasthreads(1), nthargout(1:2, @proxnewton, in.S, w, lambda1, lambda2, in.start, ...
                                         in.opts.tol, in.opts.maxIter, in.opts.tau, '', in.penalty{:})};
  sent = input;
  for j = 1:numel(input)
    % The penalty as a trailing argument, or none for the plain chain.
    if isempty(input{j}.penalty)
      sent{j}.penalty = {};
    else
      sent{j}.penalty = {input{j}.penalty};
    end
  end
  raw = cluster_map(fn, connections, job, sent);
  output = cell(size(input));
  for j = 1:numel(input)
    if isfield(raw{j}, 'failed')
      error([fn ':clusterFailed'], ['a cluster server failed on a block: %s. The servers need the ' ...
             'toolbox''s modules on their path, for example reval(''pkg load fusedlayers'', connections).'], ...
            raw{j}.failed.message);
    end
    output{j} = block_result(input{j}, raw{j}{2}{1}, raw{j}{2}{2}, w, lambda1, lambda2);
  end
  clock = progress_line(clock, true, '  %d blocks solved on %d cluster server(s)\n', ...
                        numel(input), numel(connections) - 1);
end
