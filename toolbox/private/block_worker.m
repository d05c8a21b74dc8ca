function out = block_worker(in, w, lambda1, lambda2, threads, verbose)
% BLOCK_WORKER  SOLVE_BLOCK on a parallel worker whose BLAS gets THREADS threads.
  if exist('OCTAVE_VERSION', 'builtin')
    blasthreads(threads);
  else
    maxNumCompThreads(threads);
  end
  [out, ~] = solve_block(in, w, lambda1, lambda2, struct('on', verbose, 'last', tic));
end
