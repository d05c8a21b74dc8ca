function col = path_worker(in, fn, problem, settings, threads, verbose)
% PATH_WORKER  PATH_POINTS for one lambda2 on a parallel worker whose BLAS
% gets THREADS threads; its progress lines name the lambda2 column.
  blas_threads(threads);
  progress = struct('on', verbose, 'last', tic, 'done', 0, 'total', numel(in.lambda1s), ...
                    'started', tic, 'prefix', sprintf('lambda2 %d of %d, ', in.column, in.columns));
  col = path_points(fn, problem, in.lambda1s, in.lambda2, in.start, settings, progress);
end
