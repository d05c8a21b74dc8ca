function [output, clock] = solve_parallel(fn, input, w, lambda1, lambda2, workers, clock)
% SOLVE_PARALLEL  The blocks of INPUT (see SOLVE_BLOCK) on WORKERS workers.
%
%   Octave runs them with parcellfun of the parallel package, MATLAB with
%   parfor (on the current parallel pool, local or a cluster's). Each
%   worker's BLAS gets min(current, floor(cores/WORKERS)) threads, at least
%   one, so that workers and BLAS threads do not oversubscribe the cores;
%   with the same count per block the result is the serial one bit for bit.

  threads = max(1, min(blas_threads(), floor(core_count() / workers)));
  if exist('OCTAVE_VERSION', 'builtin')
    if isempty(which('parcellfun'))
      try
        pkg('load', 'parallel');
      catch
        error([fn ':noParallel'], ['''Parallel'' needs Octave''s parallel package, which is ' ...
               'not installed: install it (Debian: apt-get install octave-parallel) or pass ''Parallel'', 1.']);
      end
    end
    % The workers are forked (their progress lines reach the same terminal).
    % A forked worker cannot call a subfunction through a handle, so the
    % worker is a private function of its own.
    solve = @block_worker;
    job = @(in) solve(in, w, lambda1, lambda2, threads, clock.on);
    output = parcellfun(workers, job, input, 'UniformOutput', false, 'VerboseLevel', 0, ...
                        'ErrorHandler', @(e, varargin) struct('failed', e));
    % A worker's error is raised here, as the serial solve would raise it.
    for j = 1:numel(output)
      if isfield(output{j}, 'failed')
        error(struct('message', output{j}.failed.message, 'identifier', output{j}.failed.identifier));
      end
    end
  else
    output = cell(size(input));
    verbose = clock.on;
    parfor (j = 1:numel(input), workers)
      output{j} = block_worker(input{j}, w, lambda1, lambda2, threads, verbose);
    end
  end
  clock = progress_line(clock, true, '  %d blocks solved on %d workers, %d BLAS thread(s) each\n', ...
                        numel(input), workers, threads);
end

function n = core_count()
  if exist('OCTAVE_VERSION', 'builtin')
    n = nproc();
  else
    n = feature('numcores');
  end
end

function n = blas_threads()
  if exist('OCTAVE_VERSION', 'builtin')
    n = blasthreads();
  else
    n = maxNumCompThreads();
  end
end
